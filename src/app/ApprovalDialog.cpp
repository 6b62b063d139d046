/*
 * Shows one approval question at a time in a window and passes its answer to the caller's
 * callback. A new question withdraws the previous one, whose callback is then never called. For
 * links other than Bluetooth, the text is rebuilt if a host name is found.
 */
#include "ApprovalDialog.h"

#include "ApprovalWindow.h"

#include <QHostInfo>

namespace {

QString questionText(const ApprovalPrompt::Question &question, const QString &hostName)
{
    QString where = question.address;
    // A failed reverse lookup can return the address itself as the name, which would otherwise
    // show it twice.
    if (!hostName.isEmpty() && hostName != question.address)
        where += QStringLiteral(" (%1)").arg(hostName);
    const QString who = question.kind == PhoneLink::Kind::Browser
                            ? QStringLiteral("A phone's browser")
                            : QStringLiteral("A phone");
    return QStringLiteral("%1 wants to take control of this PC.\n\n"
                          "Connected over: %2\nAddress: %3\n\n"
                          "Nothing it sends is carried out until you allow it.")
        .arg(who, PhoneLink::kindName(question.kind), where);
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

    // The window is the lookup's context object, so a result arriving after its destruction is
    // dropped instead of touching a dead pointer.
    if (question.kind != PhoneLink::Kind::Bluetooth) {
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
        // Disconnected before close(), so closing cannot deliver an answer to a withdrawn
        // question.
        QObject::disconnect(window, &ApprovalWindow::answered, nullptr, nullptr);
        window->close();
    }
}
