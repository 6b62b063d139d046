#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <optional>

class QDBusMessage;
class PortalSession;

// Pastes through the clipboard of a running portal session (org.freedesktop.portal.Clipboard):
// text the desktop cannot type as keys is offered as the session's selection, and served to
// the window that asks for it when the paste key reaches it.
//
// One paste at a time: offer() sets the selection (UTF-8 text under the usual text types) and
// reports offered() once the desktop has taken it, so that the paste key is pressed after the
// selection is in place; the first transfer of the text asked for after that is written, the
// selection released, and finished() reported. A window that asks for nothing within
// `patience` ends the paste the same way.
//
// The clipboard is the user's, and the text may be a password: it stays on the clipboard only
// until it was read once, and is never logged. mutter copies every new selection at once (its
// clipboard manager, which brings the copy back when the owner lets go); that request comes
// before the paste key is pressed and is left unanswered, to be cancelled with the release:
// offered() waits up to `settle` for it, as through the GNOME back-end it follows the
// SetSelection reply. Clipboard histories are asked to keep none of it (the
// x-kde-passwordManagerHint type, answered "secret").
class PortalClipboard : public QObject
{
    Q_OBJECT

public:
    explicit PortalClipboard(PortalSession &session, int patienceMs = 1000, int settleMs = 50,
                             QObject *parent = nullptr);
    ~PortalClipboard() override;

    // Whether the session runs with a clipboard.
    bool isAvailable() const;
    bool isBusy() const { return m_state != State::Idle; }
    // Offers `utf8` as the selection. False, doing nothing, while a paste is under way or the
    // session has no clipboard.
    bool offer(QByteArray utf8);

signals:
    void offered();
    // The paste is over and the selection released; `read` says whether a window took the text.
    void finished(bool read);

private slots:
    void onSelectionTransfer(const QDBusMessage &message);

private:
    enum class State { Idle, Offering, Settling, Pasting };

    void settled();
    void transfer(quint32 serial, QByteArray bytes, bool endsPaste);
    void writeDone(quint32 serial, bool success);
    void finish(bool read);
    void wipe();
    QDBusMessage call(const QString &method) const;

    PortalSession &m_session;
    QDBusConnection m_bus;
    QString m_subscribedHandle;
    State m_state = State::Idle;
    QByteArray m_text;
    QTimer m_patience;
    QTimer m_settle;
    bool m_unpromptedSeen = false;
};
