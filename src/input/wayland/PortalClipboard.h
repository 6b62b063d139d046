#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

class QDBusMessage;
class PipeDrain;
class PortalSession;

// Pastes through the clipboard of a running portal session (org.freedesktop.portal.Clipboard):
// text the desktop cannot type as keys is offered as the session's selection, and served to
// the window that asks for it when the paste key reaches it.
//
// One paste at a time: offer() sets the selection (UTF-8 text under the usual text types) and
// reports offered() once the desktop has taken it, so that the paste key is pressed after the
// selection is in place; the first transfer of the text asked for after that is written, the
// selection released (or the user's text brought back, below), and finished() reported. A
// window that asks for nothing within `patience` ends the paste the same way. That is some
// seconds: on a loaded desktop the paste key, the compositor and the window together have been
// seen to take over one, and a paste given up early reached the window after the text that
// followed it. A paste that was read is reported `land` later: the text still goes from the
// compositor to the window, which inserts it when it has it all, and a key sent at once has been
// seen to reach the window first.
//
// The clipboard is the user's, and the text may be a password: it stays on the clipboard only
// until it was read once, and is never logged. mutter copies every new selection at once (its
// clipboard manager, which brings the copy back when the owner lets go); that request comes
// before the paste key is pressed and is left unanswered, to be cancelled with the release:
// offered() waits up to `settle` for it, as through the GNOME back-end it follows the
// SetSelection reply. Clipboard histories are asked to keep none of it (the
// x-kde-passwordManagerHint type, answered "secret").
//
// A paste borrows the clipboard: where another program's text is on it (UTF-8, as far as the
// desktop has said, SelectionOwnerChanged), it is read first (up to 4 MiB) and brought back
// after the paste, this session then serving it to whoever asks until someone else takes the
// clipboard. Other content (pictures, files) cannot be kept, and the clipboard is left empty.
class PortalClipboard : public QObject
{
    Q_OBJECT

public:
    explicit PortalClipboard(PortalSession &session, int patienceMs = 3000, int settleMs = 50,
                             int landMs = 200, QObject *parent = nullptr);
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
    void onSelectionOwnerChanged(const QDBusMessage &message);

private:
    enum class State { Idle, Saving, Offering, Settling, Pasting };

    bool isOurSession(const QDBusMessage &message) const;
    void save(const QString &type);
    void saved(const QByteArray &bytes, bool complete);
    void setSelection();
    void settled();
    void transfer(quint32 serial, QByteArray bytes, bool endsPaste);
    void writeDone(quint32 serial, bool success);
    void finish(bool read);
    static void wipe(QByteArray &bytes);
    QDBusMessage call(const QString &method) const;

    PortalSession &m_session;
    QDBusConnection m_bus;
    State m_state = State::Idle;
    QByteArray m_text;
    QTimer m_patience;
    QTimer m_settle;
    int m_landMs;
    bool m_unpromptedSeen = false;
    std::unique_ptr<PipeDrain> m_drain;
    // What another program last put on the clipboard, and what we kept of its text.
    QStringList m_foreignTypes;
    QByteArray m_saved;
    bool m_savedHint = false;
    bool m_holdingSaved = false;
};
