#include "ApprovalDialog.h"

#include "ApprovalWindow.h"

#include <QHostInfo>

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
    auto *window = new ApprovalWindow(questionText(question, {}));
    QObject::connect(window, &ApprovalWindow::answered, window,
                     [answered = std::move(answered)](Answer answer) { answered(answer); });
    m_window = window;

    if (question.kind == PhoneLink::Kind::Wifi) {
        // The name is added when it is known within moments; the question does not wait for it.
        QHostInfo::lookupHost(question.address, window, [window, question](const QHostInfo &info) {
            if (info.error() == QHostInfo::NoError)
                window->setText(questionText(question, info.hostName()));
        });
    }
    window->show();
    window->raise();
}

void ApprovalDialog::cancel()
{
    if (ApprovalWindow *window = m_window) {
        m_window = nullptr;
        QObject::disconnect(window, &ApprovalWindow::answered, nullptr, nullptr);
        window->close();
    }
}
