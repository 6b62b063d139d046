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

// What Wayland and X11 windows ask for when they paste text.
const QStringList textTypes = {QStringLiteral("text/plain;charset=utf-8"),
                               QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain"),
                               QStringLiteral("STRING"), QStringLiteral("TEXT")};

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

PortalClipboard::PortalClipboard(PortalSession &session, int patienceMs, QObject *parent)
    : QObject(parent), m_session(session), m_bus(session.bus())
{
    m_patience.setSingleShot(true);
    m_patience.setInterval(patienceMs);
    m_patience.callOnTimeout(this, [this] { finish(false); });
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
    QDBusMessage set = call(QStringLiteral("SetSelection"));
    set << QVariantMap{{QStringLiteral("mime_types"), textTypes}};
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
                m_state = State::Offered;
                m_patience.start();
                emit offered();
            });
    return true;
}

void PortalClipboard::onSelectionTransfer(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 3 || m_session.sessionHandle().isEmpty() ||
        arguments.at(0).value<QDBusObjectPath>().path() != m_session.sessionHandle())
        return;
    // Not ours to answer now: the compositor's copy of a selection being set, or a late asker
    // after the release. Unanswered transfers end with the release.
    if (m_state != State::Offered)
        return;
    transfer(arguments.at(2).toUInt());
}

void PortalClipboard::transfer(quint32 serial)
{
    QDBusMessage write = call(QStringLiteral("SelectionWrite"));
    write << QVariant::fromValue(serial);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(write), this);
    // The text leaves memory with the release; this write keeps its own copy until done.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, serial, text = m_text](QDBusPendingCallWatcher *watcher) {
                watcher->deleteLater();
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
                const bool written = !reply.isError() && reply.value().isValid() &&
                                     writeAll(reply.value().fileDescriptor(), text);
                writeDone(serial, written);
                if (m_state == State::Offered)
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
