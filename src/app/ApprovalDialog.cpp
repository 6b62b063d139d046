#include "ApprovalDialog.h"

#include <QAbstractButton>
#include <QHostAddress>
#include <QHostInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {

QString questionText(const ApprovalPrompt::Question &question, const QString &hostName)
{
    const bool wifi = question.kind == PhoneLink::Kind::Wifi;
    QString where = question.address;
    if (!hostName.isEmpty() && hostName != question.address)
        where += QStringLiteral(" (%1)").arg(hostName);
    return QStringLiteral("A phone wants to take control of this PC.\n\n"
                          "Connected over: %1\nAddress: %2\n\n"
                          "Nothing it sends is carried out until you allow it.")
        .arg(wifi ? QStringLiteral("Wi-Fi") : QStringLiteral("Bluetooth"), where);
}

} // namespace

ApprovalDialog::~ApprovalDialog()
{
    cancel();
}

void ApprovalDialog::ask(const Question &question, std::function<void(Answer)> answered)
{
    cancel();
    auto *box = new QMessageBox(QMessageBox::Question, QString::fromLatin1(title),
                                questionText(question, {}), QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QPushButton *once = box->addButton(QStringLiteral("Allow &once"), QMessageBox::AcceptRole);
    QPushButton *always = box->addButton(QStringLiteral("&Always allow"), QMessageBox::AcceptRole);
    QPushButton *deny = box->addButton(QStringLiteral("&Deny"), QMessageBox::RejectRole);
    for (QPushButton *button : {once, always, deny}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // Closing the question's window is no answer: the phone keeps waiting for one.
    box->setEscapeButton(static_cast<QAbstractButton *>(nullptr));
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [once, always, answered = std::move(answered)](QAbstractButton *button) {
                         if (button == once)
                             answered(Answer::AllowOnce);
                         else if (button == always)
                             answered(Answer::AlwaysAllow);
                         else
                             answered(Answer::Deny);
                     });
    m_box = box;

    if (question.kind == PhoneLink::Kind::Wifi) {
        // The name is added when it is known within moments; the question does not wait for it.
        QHostInfo::lookupHost(question.address, box, [box, question](const QHostInfo &info) {
            if (info.error() == QHostInfo::NoError)
                box->setText(questionText(question, info.hostName()));
        });
    }
    box->show();
    box->raise();
    box->activateWindow();
}

void ApprovalDialog::cancel()
{
    if (QMessageBox *box = m_box) {
        m_box = nullptr;
        QObject::disconnect(box, &QMessageBox::buttonClicked, box, nullptr);
        box->close();
    }
}
