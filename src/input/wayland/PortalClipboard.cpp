#include "PortalClipboard.h"

#include "PortalSession.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QDebug>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString clipboardInterface = QStringLiteral("org.freedesktop.portal.Clipboard");

// What Wayland and X11 windows ask for when they paste text, and the hint that clipboard
// histories (Klipper, GNOME's history extensions) read to leave a selection out.
const QString passwordHint = QStringLiteral("x-kde-passwordManagerHint");
const QStringList offeredTypes = {QStringLiteral("text/plain;charset=utf-8"),
                                  QStringLiteral("UTF8_STRING"),
                                  QStringLiteral("text/plain"),
                                  QStringLiteral("STRING"),
                                  QStringLiteral("TEXT"),
                                  passwordHint};

// How long a window may take to drain the pipe: its reader is in its own event loop.
constexpr int writeTimeoutMs = 1000;

// Writes all of `bytes` to `fd` within the timeout; the pipe may be smaller than the text.
bool writeAll(int fd, const QByteArray &bytes)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const QDeadlineTimer deadline(writeTimeoutMs);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd ready{fd, POLLOUT, 0};
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || ::poll(&ready, 1, int(left)) <= 0 || (ready.revents & (POLLERR | POLLHUP)))
            return false;
    }
    return true;
}

} // namespace

PortalClipboard::PortalClipboard(PortalSession &session, int patienceMs, int settleMs,
                                 QObject *parent)
    : QObject(parent), m_session(session), m_bus(session.bus())
{
    m_patience.setSingleShot(true);
    m_patience.setInterval(patienceMs);
    m_patience.callOnTimeout(this, [this] { finish(false); });
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    m_settle.callOnTimeout(this, &PortalClipboard::settled);
    m_bus.connect(portalService, portalPath, clipboardInterface,
                  QStringLiteral("SelectionTransfer"), this,
                  SLOT(onSelectionTransfer(QDBusMessage)));
}

PortalClipboard::~PortalClipboard()
{
    if (m_state != State::Idle && m_session.clipboardEnabled())
        m_bus.send(call(QStringLiteral("SetSelection")) << QVariantMap());
    wipe();
    m_bus.disconnect(portalService, portalPath, clipboardInterface,
                     QStringLiteral("SelectionTransfer"), this,
                     SLOT(onSelectionTransfer(QDBusMessage)));
}

bool PortalClipboard::isAvailable() const
{
    return m_session.clipboardEnabled();
}

QDBusMessage PortalClipboard::call(const QString &method) const
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(portalService, portalPath, clipboardInterface, method);
    message << QVariant::fromValue(QDBusObjectPath(m_session.sessionHandle()));
    return message;
}

bool PortalClipboard::offer(QByteArray utf8)
{
    if (m_state != State::Idle || !isAvailable())
        return false;
    m_text = std::move(utf8);
    m_state = State::Offering;
    m_unpromptedSeen = false;
    QDBusMessage set = call(QStringLiteral("SetSelection"));
    set << QVariantMap{{QStringLiteral("mime_types"), offeredTypes}};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(set), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *watcher) {
                watcher->deleteLater();
                if (m_state != State::Offering)
                    return;
                const QDBusPendingReply<> reply = *watcher;
                if (reply.isError()) {
                    qWarning().noquote() << "Desktop portal: the clipboard refused the text ("
                                         << reply.error().message() << "): not pasted";
                    wipe();
                    m_state = State::Idle;
                    emit finished(false);
                    return;
                }
                m_state = State::Settling;
                if (m_unpromptedSeen)
                    settled();
                else
                    m_settle.start();
            });
    return true;
}

void PortalClipboard::settled()
{
    if (m_state != State::Settling)
        return;
    m_settle.stop();
    m_state = State::Pasting;
    m_patience.start();
    emit offered();
}

void PortalClipboard::onSelectionTransfer(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 3 || m_session.sessionHandle().isEmpty() ||
        arguments.at(0).value<QDBusObjectPath>().path() != m_session.sessionHandle())
        return;
    if (m_state == State::Idle)
        return; // a late asker after the release: cancelled with it
    const quint32 serial = arguments.at(2).toUInt();
    if (arguments.at(1).toString() == passwordHint) {
        transfer(serial, QByteArrayLiteral("secret"), false);
        return;
    }
    // Before the paste key: the compositor's own copy, left unanswered.
    if (m_state != State::Pasting) {
        m_unpromptedSeen = true;
        if (m_state == State::Settling)
            settled();
        return;
    }
    transfer(serial, m_text, true);
}

void PortalClipboard::transfer(quint32 serial, QByteArray bytes, bool endsPaste)
{
    QDBusMessage write = call(QStringLiteral("SelectionWrite"));
    write << QVariant::fromValue(serial);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(write), this);
    // The text leaves memory with the release; this write keeps its own copy until done.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, serial, bytes, endsPaste](QDBusPendingCallWatcher *watcher) {
                watcher->deleteLater();
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
                const bool written = !reply.isError() && reply.value().isValid() &&
                                     writeAll(reply.value().fileDescriptor(), bytes);
                writeDone(serial, written);
                if (endsPaste && m_state == State::Pasting)
                    finish(written);
            });
}

void PortalClipboard::writeDone(quint32 serial, bool success)
{
    QDBusMessage done = call(QStringLiteral("SelectionWriteDone"));
    done << QVariant::fromValue(serial) << success;
    m_bus.send(done);
}

void PortalClipboard::finish(bool read)
{
    if (m_state == State::Idle)
        return;
    m_patience.stop();
    m_settle.stop();
    m_state = State::Idle;
    wipe();
    // No mime types: the session gives the selection up, and the clipboard holds nothing of ours.
    if (m_session.clipboardEnabled())
        m_bus.send(call(QStringLiteral("SetSelection")) << QVariantMap());
    emit finished(read);
}

void PortalClipboard::wipe()
{
    m_text.fill('\0');
    m_text.clear();
}
