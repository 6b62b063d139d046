#include "PortalSession.h"

#include "PortalNames.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDebug>
#include <QRandomGenerator>

namespace {

using PortalNames::portalPath;
using PortalNames::portalService;
const QString remoteDesktopInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
using PortalNames::clipboardInterface;
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Portal responses: 0 is success, 1 the user cancelled the dialog, 2 anything else.
constexpr uint userCancelled = 1;

// Until the user revokes it (the portal's persist mode 2).
constexpr quint32 persistUntilRevoked = 2;

// How long close() waits for the portal at the program's end.
constexpr int closeTimeoutMs = 1000;

// Input waiting for the portal: as much as the input sink holds itself. A portal that does not
// answer a call within the timeout is taken to have dropped it, and the next call goes out.
constexpr std::size_t maxWaitingNotifies = 65536;
constexpr int notifyTimeoutMs = 2000;

// The token becomes the last element of an object path, so it may hold only letters, digits and
// underscores. The random number keeps the paths of successive requests apart.
QString newToken()
{
    return QStringLiteral("kelvo%1").arg(QRandomGenerator::global()->generate());
}

// The "(ii)" pairs of stream properties.
QPair<int, int> intPair(const QVariant &value)
{
    // (0, 0) is the answer for a missing or differently typed property; firstStream() takes such a
    // size as unknown.
    QPair<int, int> pair{0, 0};
    // Qt hands over nested D-Bus structures undecoded, as a QDBusArgument inside the variant.
    if (!value.canConvert<QDBusArgument>())
        return pair;
    const QDBusArgument argument = value.value<QDBusArgument>();
    // Checked before reading, because extraction has to follow the exact structure of the data.
    if (argument.currentSignature() != QLatin1String("(ii)"))
        return pair;
    argument.beginStructure();
    argument >> pair.first >> pair.second;
    argument.endStructure();
    return pair;
}

// The first stream of a Start response's "streams" (a(ua{sv})).
std::optional<PortalStream> firstStream(const QVariant &streams)
{
    if (!streams.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(ua{sv})"))
        return std::nullopt;
    // The array is read through to its end although only the first entry is kept. An empty array
    // gives no stream, and the session then runs without a picture or absolute moves.
    std::optional<PortalStream> first;
    argument.beginArray();
    while (!argument.atEnd()) {
        PortalStream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.nodeId >> properties;
        argument.endStructure();
        const auto position = intPair(properties.value(QStringLiteral("position")));
        const auto size = intPair(properties.value(QStringLiteral("size")));
        stream.position = QPoint(position.first, position.second);
        // Both sides must be positive; otherwise the size stays at its default, and the absolute
        // moves that need it test it for being empty.
        if (size.first > 0 && size.second > 0)
            stream.size = QSize(size.first, size.second);
        if (!first)
            first = stream;
    }
    argument.endArray();
    return first;
}

QString describe(const QDBusError &error)
{
    return error.name() + QStringLiteral(": ") + error.message();
}

} // namespace

PortalSession::PortalSession(QDBusConnection bus, QString restoreToken, QObject *parent, Kind kind)
    : QObject(parent), m_bus(std::move(bus)), m_restoreToken(std::move(restoreToken)), m_kind(kind)
{}

const QString &PortalSession::ownInterface() const
{
    return m_kind == Kind::ScreenCast ? screenCastInterface : remoteDesktopInterface;
}

bool PortalSession::keepsConsent() const
{
    // Persistence came with version 2 of RemoteDesktop and version 4 of ScreenCast.
    return m_kind == Kind::ScreenCast ? m_screenCastVersion >= 4 : m_remoteDesktopVersion >= 2;
}

PortalSession::~PortalSession()
{
    close();
}

// Empty only while the session runs. PortalInputSink compares successive texts to decide whether
// to log again, so a reason should stay the same for as long as the situation does.
QString PortalSession::notRunningReason() const
{
    switch (m_state) {
    case State::Idle:
        return QStringLiteral("the desktop portal session was not started");
    case State::Starting:
        return QStringLiteral("the desktop portal session is starting (the desktop may be "
                              "asking the user to allow remote control)");
    case State::Running:
        return {};
    case State::Ended:
        break;
    }
    return m_endReason;
}

void PortalSession::start()
{
    if (m_state != State::Idle)
        return;
    m_state = State::Starting;
    if (!m_bus.isConnected()) {
        fail(QStringLiteral("no D-Bus session bus"));
        return;
    }
    m_portalWatcher = new QDBusServiceWatcher(portalService, m_bus,
                                              QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_portalWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { end(QStringLiteral("the desktop portal left the session bus"), false); });
    if (m_kind == Kind::ScreenCast)
        readScreenCastProperties();
    else
        readRemoteDesktopProperties();
}

// Sends a call without blocking and returns its watcher for the caller to attach a handler to. The
// watcher deletes itself once finished; deleteLater waits for the event loop, so handlers
// connected afterwards still see it alive. If the session object goes first, it takes the watcher
// along as its child.
QDBusPendingCallWatcher *PortalSession::watch(const QDBusMessage &call)
{
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
            &QDBusPendingCallWatcher::deleteLater);
    return watcher;
}

void PortalSession::readRemoteDesktopProperties()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, portalPath, propertiesInterface, QStringLiteral("GetAll"));
    call << remoteDesktopInterface;
    connect(watch(call), &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *watcher) {
                const QDBusPendingReply<QVariantMap> reply = *watcher;
                if (m_state != State::Starting)
                    return;
                if (reply.isError()) {
                    const QDBusError error = reply.error();
                    m_lacksRemoteDesktop = true;
                    fail(error.type() == QDBusError::ServiceUnknown
                             ? QStringLiteral("no desktop portal on the session bus")
                             : QStringLiteral("the desktop portal offers no remote desktop (") +
                                   describe(error) + QLatin1Char(')'));
                    return;
                }
                const QVariantMap properties = reply.value();
                m_remoteDesktopVersion = properties.value(QStringLiteral("version")).toUInt();
                m_availableDevices =
                    properties.value(QStringLiteral("AvailableDeviceTypes")).toUInt();
                if (m_remoteDesktopVersion == 0) {
                    m_lacksRemoteDesktop = true;
                    fail(QStringLiteral("the desktop portal offers no remote desktop"));
                    return;
                }
                readScreenCastProperties();
            });
}

void PortalSession::readScreenCastProperties()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, portalPath, propertiesInterface, QStringLiteral("GetAll"));
    call << screenCastInterface;
    connect(watch(call), &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *watcher) {
                const QDBusPendingReply<QVariantMap> reply = *watcher;
                if (m_state != State::Starting)
                    return;
                if (m_kind == Kind::ScreenCast && reply.isError() &&
                    reply.error().type() == QDBusError::ServiceUnknown) {
                    fail(QStringLiteral("no desktop portal on the session bus"));
                    return;
                }
                const QVariantMap properties = reply.isError() ? QVariantMap() : reply.value();
                m_screenCastVersion = properties.value(QStringLiteral("version")).toUInt();
                m_screenCast = m_screenCastVersion > 0 &&
                               (properties.value(QStringLiteral("AvailableSourceTypes")).toUInt() &
                                monitorSource);
                m_cursorModes = properties.value(QStringLiteral("AvailableCursorModes")).toUInt();
                if (!m_screenCast && m_kind == Kind::ScreenCast) {
                    fail(QStringLiteral("the desktop portal offers no screen cast of a monitor"));
                    return;
                }
                if (!m_screenCast) {
                    qWarning() << "Desktop portal: no screen cast of a monitor: no screen stream,"
                                  " and absolute pointer moves are dropped";
                }
                createSession();
            });
}

void PortalSession::createSession()
{
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), newToken());
    request(Step::CreateSession, ownInterface(), QStringLiteral("CreateSession"), {}, options);
}

void PortalSession::selectDevices()
{
    QVariantMap options;
    // Asks only for device types the portal says it has. If it reported none, the mask becomes all
    // ones and both keyboard and pointer are asked for.
    options.insert(QStringLiteral("types"),
                   QVariant::fromValue<quint32>((keyboardDevice | pointerDevice) &
                                                (m_availableDevices ? m_availableDevices : ~0u)));
    // Both the persist mode and the restore token belong to version 2 of the interface, so an
    // older portal is sent neither.
    if (m_remoteDesktopVersion >= 2) {
        options.insert(QStringLiteral("persist_mode"), QVariant::fromValue(persistUntilRevoked));
        if (!m_restoreToken.isEmpty())
            options.insert(QStringLiteral("restore_token"), m_restoreToken);
    } else {
        qDebug() << "Desktop portal: its RemoteDesktop interface (version" << m_remoteDesktopVersion
                 << ") cannot keep the user's consent: the desktop asks at every start";
    }
    request(Step::SelectDevices, remoteDesktopInterface, QStringLiteral("SelectDevices"),
            {QVariant::fromValue(QDBusObjectPath(m_sessionHandle))}, options);
}

void PortalSession::selectSources()
{
    QVariantMap options;
    options.insert(QStringLiteral("types"), QVariant::fromValue(monitorSource));
    options.insert(QStringLiteral("multiple"), false);
    // The phone cannot see where it points unless the pointer is in the picture.
    if (m_cursorModes & embeddedCursor)
        options.insert(QStringLiteral("cursor_mode"), QVariant::fromValue(embeddedCursor));
    // A screen-cast-only session keeps the consent on its sources, as a remote-desktop one
    // does on its devices.
    if (m_kind == Kind::ScreenCast && keepsConsent()) {
        options.insert(QStringLiteral("persist_mode"), QVariant::fromValue(persistUntilRevoked));
        if (!m_restoreToken.isEmpty())
            options.insert(QStringLiteral("restore_token"), m_restoreToken);
    }
    request(Step::SelectSources, screenCastInterface, QStringLiteral("SelectSources"),
            {QVariant::fromValue(QDBusObjectPath(m_sessionHandle))}, options);
}

void PortalSession::requestClipboard()
{
    // A plain method, no dialog of its own: the user grants the clipboard with the session.
    // Portals before 1.17, or without a back-end that has one, know no such interface; the
    // session goes on without it.
    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, portalPath, clipboardInterface, QStringLiteral("RequestClipboard"));
    call << QVariant::fromValue(QDBusObjectPath(m_sessionHandle)) << QVariantMap();
    connect(watch(call), &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *watcher) {
                if (m_state != State::Starting)
                    return;
                const QDBusPendingReply<> reply = *watcher;
                if (reply.isError()) {
                    qDebug().noquote() << "Desktop portal: no clipboard for the session ("
                                       << describe(reply.error()) << ')';
                }
                startSession();
            });
}

void PortalSession::startSession()
{
    request(Step::Start, ownInterface(), QStringLiteral("Start"),
            {QVariant::fromValue(QDBusObjectPath(m_sessionHandle)), QString()}, {});
}

void PortalSession::request(Step step, const QString &interface, const QString &method,
                            QVariantList arguments, QVariantMap options)
{
    // The Response may follow the call's reply at once, so its path is watched before the
    // call goes out; the portal builds it from our unique name and the token.
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    m_step = step;
    subscribeResponse(portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);

    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, interface, method);
    arguments.append(options);
    call.setArguments(arguments);
    connect(watch(call), &QDBusPendingCallWatcher::finished, this,
            [this, step, method](QDBusPendingCallWatcher *watcher) {
                const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                if (m_state != State::Starting || m_step != step)
                    return;
                if (reply.isError()) {
                    const Step keeping =
                        m_kind == Kind::ScreenCast ? Step::SelectSources : Step::SelectDevices;
                    if (step == keeping && !m_restoreToken.isEmpty()) {
                        forgetRestoreToken(reply.error());
                        return;
                    }
                    fail(method + QStringLiteral(" failed (") + describe(reply.error()) +
                         QLatin1Char(')'));
                    return;
                }
                // Older portals chose the path themselves.
                if (reply.value().path() != m_requestPath)
                    subscribeResponse(reply.value().path());
            });
}

void PortalSession::forgetRestoreToken(const QDBusError &error)
{
    // A token the portal does not take (one from another portal, an edited settings file) would
    // otherwise fail every start: the consent it stood for is asked for again instead, on a new
    // session, as the refused call may have left the first one in any state.
    qWarning().noquote() << "Desktop portal: the kept consent was refused (" << describe(error)
                         << "): the desktop asks again";
    m_restoreToken.clear();
    emit restoreTokenChanged(m_restoreToken);
    sendClose(false);
    unsubscribeResponse();
    m_bus.disconnect(portalService, m_sessionHandle, sessionInterface, QStringLiteral("Closed"),
                     this, SLOT(onSessionClosed(QVariantMap)));
    m_sessionHandle.clear();
    createSession();
}

void PortalSession::subscribeResponse(const QString &path)
{
    // Dropping the old path first keeps one subscription at a time, so a Response always belongs
    // to the current m_step.
    unsubscribeResponse();
    m_requestPath = path;
    m_bus.connect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap)));
}

void PortalSession::unsubscribeResponse()
{
    // An empty path means that nothing is subscribed, which lets end() and close() call this at
    // any point.
    if (m_requestPath.isEmpty())
        return;
    m_bus.disconnect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"),
                     this, SLOT(onResponse(uint, QVariantMap)));
    m_requestPath.clear();
}

void PortalSession::onResponse(uint response, const QVariantMap &results)
{
    if (m_state != State::Starting)
        return;
    unsubscribeResponse();
    if (response == 0) {
        stepDone(results);
        return;
    }
    m_userRefused = response == userCancelled;
    if (m_step == Step::Start && response == userCancelled)
        fail(QStringLiteral("the user did not allow remote control"));
    else
        fail(QStringLiteral("the desktop portal refused the session (response %1)").arg(response));
}

void PortalSession::stepDone(const QVariantMap &results)
{
    switch (m_step) {
    case Step::None:
        return;
    case Step::CreateSession: {
        // Portals have sent the handle as a string and as an object path.
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        m_sessionHandle = handle.canConvert<QDBusObjectPath>()
                              ? handle.value<QDBusObjectPath>().path()
                              : handle.toString();
        if (m_sessionHandle.isEmpty()) {
            fail(QStringLiteral("the desktop portal created no session"));
            return;
        }
        m_bus.connect(portalService, m_sessionHandle, sessionInterface, QStringLiteral("Closed"),
                      this, SLOT(onSessionClosed(QVariantMap)));
        if (m_kind == Kind::ScreenCast)
            selectSources();
        else
            selectDevices();
        return;
    }
    case Step::SelectDevices:
        if (m_screenCast)
            selectSources();
        else
            requestClipboard();
        return;
    case Step::SelectSources:
        if (m_kind == Kind::ScreenCast)
            startSession();
        else
            requestClipboard();
        return;
    case Step::Start:
        break;
    }
    m_step = Step::None;
    m_devices = results.value(QStringLiteral("devices")).toUInt();
    m_stream = firstStream(results.value(QStringLiteral("streams")));
    m_clipboardEnabled = results.value(QStringLiteral("clipboard_enabled")).toBool();
    m_state = State::Running;
    QStringList granted;
    if (m_devices & keyboardDevice)
        granted << QStringLiteral("keyboard");
    if (m_devices & pointerDevice)
        granted << QStringLiteral("pointer");
    if (m_clipboardEnabled)
        granted << QStringLiteral("clipboard");
    if (m_stream) {
        granted << QStringLiteral("screen (PipeWire node %1, %2x%3)")
                       .arg(m_stream->nodeId)
                       .arg(m_stream->size.width())
                       .arg(m_stream->size.height());
    }
    qDebug().noquote() << (m_kind == Kind::ScreenCast
                               ? "Desktop portal: screen cast session started:"
                               : "Desktop portal: remote desktop session started:")
                       << (granted.isEmpty() ? QStringLiteral("nothing granted")
                                             : granted.join(QStringLiteral(", ")));
    const QString token = results.value(QStringLiteral("restore_token")).toString();
    if (!token.isEmpty() && token != m_restoreToken) {
        m_restoreToken = token;
        emit restoreTokenChanged(token);
    }
    emit started();
    if (m_stream)
        openPipeWireRemote();
}

// Unlike the setup steps, this method returns its result in the direct reply, so it uses watch()
// and not request(). A failure costs only the picture; the session stays in the Running state. It
// is called only when there is a stream, which the handler relies on for the node id.
void PortalSession::openPipeWireRemote()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, portalPath, screenCastInterface, QStringLiteral("OpenPipeWireRemote"));
    call << QVariant::fromValue(QDBusObjectPath(m_sessionHandle)) << QVariantMap();
    connect(watch(call), &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *watcher) {
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
                if (m_state != State::Running)
                    return;
                if (reply.isError() || !reply.value().isValid()) {
                    qWarning().noquote() << "Desktop portal: no PipeWire remote for the screen ("
                                         << describe(reply.error()) << "): no screen stream";
                    return;
                }
                // Kept in a member because the wrapper closes its descriptor when the last copy
                // goes. The signal passes a bare number, which stays valid only while a copy is
                // held.
                m_pipeWireRemote = reply.value();
                emit pipeWireRemoteReady(m_pipeWireRemote.fileDescriptor(), m_stream->nodeId);
            });
}

void PortalSession::onSessionClosed(const QVariantMap &)
{
    // The desktop has already closed its side, so no Close is sent back.
    end(QStringLiteral("the desktop closed the remote desktop session"), false);
}

// Ends a setup that went wrong. The portal may already hold a session by then, so it is asked to
// close it.
void PortalSession::fail(const QString &reason)
{
    end(reason, true);
}

void PortalSession::end(const QString &reason, bool closePortalSide)
{
    if (m_state == State::Ended)
        return;
    if (closePortalSide)
        sendClose(false);
    m_notifies.clear();
    unsubscribeResponse();
    if (!m_sessionHandle.isEmpty()) {
        m_bus.disconnect(portalService, m_sessionHandle, sessionInterface, QStringLiteral("Closed"),
                         this, SLOT(onSessionClosed(QVariantMap)));
    }
    m_state = State::Ended;
    m_step = Step::None;
    m_endReason = reason;
    emit ended(reason);
}

void PortalSession::close()
{
    if (m_state == State::Idle || m_state == State::Ended)
        return;
    // What the program let go of last (keys and buttons it held) reaches the desktop before the
    // session goes.
    if (m_state == State::Running)
        flushNotifies();
    sendClose(true);
    unsubscribeResponse();
    if (!m_sessionHandle.isEmpty()) {
        m_bus.disconnect(portalService, m_sessionHandle, sessionInterface, QStringLiteral("Closed"),
                         this, SLOT(onSessionClosed(QVariantMap)));
        qDebug() << (m_kind == Kind::ScreenCast ? "Desktop portal: screen cast session closed"
                                                : "Desktop portal: remote desktop session closed");
    }
    m_state = State::Ended;
    m_step = Step::None;
    m_endReason = QStringLiteral("the session was closed");
}

void PortalSession::sendClose(bool wait)
{
    // Until CreateSession has answered there is no handle, and so no object to send Close to.
    if (m_sessionHandle.isEmpty() || !m_bus.isConnected())
        return;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, m_sessionHandle, sessionInterface, QStringLiteral("Close"));
    QDBusPendingCall pending = m_bus.asyncCall(call, closeTimeoutMs);
    if (wait)
        pending.waitForFinished();
}

bool PortalSession::notify(quint32 device, const QString &method, QVariantList arguments)
{
    if (m_state != State::Running || !(m_devices & device))
        return false;
    if (!m_notifies.empty() && m_notifies.back().method == method) {
        // Only where the pointer ends up counts: the latest absolute position, the sum of
        // relative moves.
        PendingNotify &last = m_notifies.back();
        if (method == QLatin1String("NotifyPointerMotionAbsolute")) {
            last.arguments = std::move(arguments);
            return true;
        }
        if (method == QLatin1String("NotifyPointerMotion")) {
            last.arguments[0] = last.arguments[0].toDouble() + arguments.value(0).toDouble();
            last.arguments[1] = last.arguments[1].toDouble() + arguments.value(1).toDouble();
            return true;
        }
    }
    if (m_notifies.size() >= maxWaitingNotifies) {
        if (!m_notifyOverflowReported) {
            m_notifyOverflowReported = true;
            qWarning() << "Desktop portal: it takes input slower than it comes: input dropped";
        }
        return false;
    }
    m_notifies.push_back({method, std::move(arguments)});
    sendNextNotify();
    return true;
}

void PortalSession::sendNextNotify()
{
    while (!m_notifyInFlight && !m_notifies.empty() && m_state == State::Running) {
        const QDBusMessage call = notifyCall(std::move(m_notifies.front()));
        m_notifies.pop_front();
        m_notifyInFlight = m_bus.callWithCallback(call, this, SLOT(onNotifyReturned()),
                                                  SLOT(onNotifyError(QDBusError)), notifyTimeoutMs);
    }
}

void PortalSession::flushNotifies()
{
    for (PendingNotify &next : m_notifies)
        m_bus.send(notifyCall(std::move(next)));
    m_notifies.clear();
}

QDBusMessage PortalSession::notifyCall(PendingNotify &&notify) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath,
                                                       remoteDesktopInterface, notify.method);
    notify.arguments.prepend(QVariantMap());
    notify.arguments.prepend(QVariant::fromValue(QDBusObjectPath(m_sessionHandle)));
    call.setArguments(notify.arguments);
    return call;
}

void PortalSession::onNotifyReturned()
{
    m_notifyInFlight = false;
    sendNextNotify();
}

void PortalSession::onNotifyError(const QDBusError &error)
{
    m_notifyInFlight = false;
    // One line is enough to say why input has no effect; a stream of them would drown the log.
    if (!m_notifyErrorReported) {
        m_notifyErrorReported = true;
        qWarning().noquote() << "Desktop portal: input refused (" << describe(error)
                             << "); further refusals are not logged";
    }
    sendNextNotify();
}

bool PortalSession::notifyPointerMotion(double dx, double dy)
{
    return notify(pointerDevice, QStringLiteral("NotifyPointerMotion"), {dx, dy});
}

bool PortalSession::notifyPointerMotionAbsolute(double x, double y)
{
    // The coordinates mean something only within a stream of known size; the node id in the call
    // says which stream they belong to.
    if (!m_stream || m_stream->size.isEmpty())
        return false;
    return notify(pointerDevice, QStringLiteral("NotifyPointerMotionAbsolute"),
                  {QVariant::fromValue(m_stream->nodeId), x, y});
}

bool PortalSession::notifyPointerButton(int evdevButton, bool down)
{
    // The button goes out as an int, while fromValue keeps the type of the two state constants;
    // these types decide the call's D-Bus signature, which has to match the portal's.
    return notify(pointerDevice, QStringLiteral("NotifyPointerButton"),
                  {evdevButton, QVariant::fromValue(down ? pressed : released)});
}

bool PortalSession::notifyPointerAxisDiscrete(quint32 axis, int steps)
{
    // Takes whole steps only; PortalInputSink gathers part notches before calling this.
    return notify(pointerDevice, QStringLiteral("NotifyPointerAxisDiscrete"),
                  {QVariant::fromValue(axis), steps});
}

bool PortalSession::notifyKeyboardKeycode(int evdevCode, bool down)
{
    return notify(keyboardDevice, QStringLiteral("NotifyKeyboardKeycode"),
                  {evdevCode, QVariant::fromValue(down ? pressed : released)});
}

bool PortalSession::notifyKeyboardKeysym(quint32 keysym, bool down)
{
    // The call carries the keysym as a signed int. Unicode keysyms end at 0x0110FFFF, so the cast
    // does not turn them negative.
    return notify(keyboardDevice, QStringLiteral("NotifyKeyboardKeysym"),
                  {int(keysym), QVariant::fromValue(down ? pressed : released)});
}
