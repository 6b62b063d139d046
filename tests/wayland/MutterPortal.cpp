#include "MutterPortal.h"

#include "MutterNames.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

using MutterNames::remoteDesktopService;
using MutterNames::remoteDesktopSession;
using MutterNames::screenCastService;
using MutterNames::screenCastSession;
using MutterNames::screenCastStream;
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

using MutterNames::mutterCursorEmbedded;
using MutterNames::mutterCursorHidden;
// The portal's cursor modes are 1 hidden, 2 embedded and 4 metadata.
constexpr quint32 portalCursorEmbedded = 2;

void say(const QString &text)
{
    std::fprintf(stderr, "mutter-portal: %s\n", qPrintable(text));
    std::fflush(stderr);
}

QPair<int, int> intPair(const QVariant &value)
{
    QPair<int, int> pair{0, 0};
    if (!value.canConvert<QDBusArgument>())
        return pair;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginStructure();
    argument >> pair.first >> pair.second;
    argument.endStructure();
    return pair;
}

} // namespace

MutterPortal::MutterPortal(QDBusConnection bus, QString connector, QObject *parent)
    : TestPortal(parent), m_bus(std::move(bus)), m_connector(std::move(connector))
{}

bool MutterPortal::createCompositorSession(const Session &session, CompositorSession &created,
                                           QString &error)
{
    const QDBusReply<QDBusObjectPath> remoteDesktop = m_bus.call(QDBusMessage::createMethodCall(
        remoteDesktopService, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
        remoteDesktopService, QStringLiteral("CreateSession")));
    if (!remoteDesktop.isValid()) {
        error = remoteDesktop.error().message();
        return false;
    }
    created.remoteDesktopPath = remoteDesktop.value().path();

    QDBusMessage getId =
        QDBusMessage::createMethodCall(remoteDesktopService, created.remoteDesktopPath,
                                       propertiesInterface, QStringLiteral("Get"));
    getId << remoteDesktopSession << QStringLiteral("SessionId");
    const QDBusReply<QDBusVariant> sessionId = m_bus.call(getId);
    if (!sessionId.isValid()) {
        error = sessionId.error().message();
        return false;
    }
    m_bus.connect(remoteDesktopService, created.remoteDesktopPath, remoteDesktopSession,
                  QStringLiteral("Closed"), this, SLOT(onCompositorSessionClosed(QDBusMessage)));
    if (session.clipboardRequested && config().clipboard) {
        const QDBusMessage enabled = m_bus.call(
            QDBusMessage::createMethodCall(remoteDesktopService, created.remoteDesktopPath,
                                           remoteDesktopSession, QStringLiteral("EnableClipboard"))
            << QVariantMap());
        created.clipboard = enabled.type() != QDBusMessage::ErrorMessage;
        if (!created.clipboard)
            say(QStringLiteral("mutter gave no clipboard: ") + enabled.errorMessage());
        m_bus.connect(remoteDesktopService, created.remoteDesktopPath, remoteDesktopSession,
                      QStringLiteral("SelectionTransfer"), this,
                      SLOT(onCompositorSelectionTransfer(QDBusMessage)));
        m_bus.connect(remoteDesktopService, created.remoteDesktopPath, remoteDesktopSession,
                      QStringLiteral("SelectionOwnerChanged"), this,
                      SLOT(onCompositorSelectionOwnerChanged(QDBusMessage)));
    }

    if (session.selectSourcesOptions.isEmpty())
        return true;
    QDBusMessage createCast = QDBusMessage::createMethodCall(
        screenCastService, QStringLiteral("/org/gnome/Mutter/ScreenCast"), screenCastService,
        QStringLiteral("CreateSession"));
    createCast << QVariantMap{
        {QStringLiteral("remote-desktop-session-id"), sessionId.value().variant().toString()}};
    const QDBusReply<QDBusObjectPath> screenCast = m_bus.call(createCast);
    if (!screenCast.isValid()) {
        error = screenCast.error().message();
        return false;
    }
    created.screenCastPath = screenCast.value().path();

    const bool embedded =
        session.selectSourcesOptions.value(QStringLiteral("cursor_mode")).toUInt() ==
        portalCursorEmbedded;
    QDBusMessage record =
        QDBusMessage::createMethodCall(screenCastService, created.screenCastPath, screenCastSession,
                                       QStringLiteral("RecordMonitor"));
    record << m_connector
           << QVariantMap{
                  {QStringLiteral("cursor-mode"),
                   QVariant::fromValue(embedded ? mutterCursorEmbedded : mutterCursorHidden)}};
    const QDBusReply<QDBusObjectPath> stream = m_bus.call(record);
    if (!stream.isValid()) {
        error = stream.error().message();
        return false;
    }
    created.streamPath = stream.value().path();
    m_bus.connect(screenCastService, created.streamPath, screenCastStream,
                  QStringLiteral("PipeWireStreamAdded"), this, SLOT(onStreamAdded(QDBusMessage)));
    return true;
}

void MutterPortal::start(const Session &session, const Answer &answer)
{
    CompositorSession created;
    created.portalHandle = session.handle;
    created.devices = session.deviceTypes & 3u;
    QString error;
    if (!createCompositorSession(session, created, error)) {
        say(QStringLiteral("mutter refused the session: ") + error);
        answer(2, {});
        return;
    }
    const QDBusMessage startCall =
        QDBusMessage::createMethodCall(remoteDesktopService, created.remoteDesktopPath,
                                       remoteDesktopSession, QStringLiteral("Start"));
    if (created.streamPath.isEmpty()) {
        const QDBusMessage reply = m_bus.call(startCall);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            answer(2, {});
            return;
        }
        m_sessions.insert(session.handle, created);
        answer(0, {{QStringLiteral("devices"), QVariant::fromValue(created.devices)},
                   {QStringLiteral("clipboard_enabled"), created.clipboard}});
        return;
    }
    // The answer waits for the stream's PipeWire node.
    created.answer = answer;
    m_sessions.insert(session.handle, created);
    const QDBusMessage reply = m_bus.call(startCall);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        say(QStringLiteral("mutter did not start the session: ") + reply.errorMessage());
        m_sessions.remove(session.handle);
        answer(2, {});
        return;
    }
    say(QStringLiteral("session %1 started in mutter as %2")
            .arg(session.handle, created.remoteDesktopPath));
}

void MutterPortal::onStreamAdded(const QDBusMessage &message)
{
    const quint32 node = message.arguments().value(0).toUInt();
    for (CompositorSession &session : m_sessions) {
        if (session.streamPath != message.path() || !session.answer)
            continue;
        QDBusMessage get = QDBusMessage::createMethodCall(
            screenCastService, session.streamPath, propertiesInterface, QStringLiteral("Get"));
        get << screenCastStream << QStringLiteral("Parameters");
        const QDBusReply<QDBusVariant> parameters = m_bus.call(get);
        QVariantMap values;
        if (parameters.isValid())
            values = qdbus_cast<QVariantMap>(parameters.value().variant());
        const auto position = intPair(values.value(QStringLiteral("position")));
        const auto size = intPair(values.value(QStringLiteral("size")));
        TestPortalStream stream{node, QPoint(position.first, position.second),
                                QSize(size.first, size.second)};
        say(QStringLiteral("stream node %1, %2x%3").arg(node).arg(size.first).arg(size.second));
        const Answer answer = std::exchange(session.answer, Answer());
        answer(0,
               {{QStringLiteral("devices"), QVariant::fromValue(session.devices)},
                {QStringLiteral("streams"), QVariant::fromValue(QList<TestPortalStream>{stream})},
                {QStringLiteral("clipboard_enabled"), session.clipboard}});
    }
}

void MutterPortal::onCompositorSessionClosed(const QDBusMessage &message)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (it->remoteDesktopPath != message.path())
            continue;
        const QString handle = it->portalHandle;
        m_sessions.erase(it);
        say(QStringLiteral("mutter closed session ") + handle);
        closeSession(handle);
        return;
    }
}

void MutterPortal::onCompositorSelectionTransfer(const QDBusMessage &message)
{
    for (const CompositorSession &session : std::as_const(m_sessions)) {
        if (session.remoteDesktopPath == message.path()) {
            requestTransfer(session.portalHandle, message.arguments().value(0).toString(),
                            message.arguments().value(1).toUInt());
            return;
        }
    }
}

void MutterPortal::onCompositorSelectionOwnerChanged(const QDBusMessage &message)
{
    // mutter's "mime-types" is an array in a structure, "session-is-owner" a boolean; the
    // portal's are "mime_types" and "session_is_owner".
    const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
    QStringList types;
    const QVariant mutterTypes = options.value(QStringLiteral("mime-types"));
    if (mutterTypes.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = mutterTypes.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("(as)")) {
            argument.beginStructure();
            argument >> types;
            argument.endStructure();
        }
    }
    const bool own = options.value(QStringLiteral("session-is-owner")).toBool();
    for (const CompositorSession &session : std::as_const(m_sessions)) {
        if (session.remoteDesktopPath == message.path()) {
            announceOwner(session.portalHandle, types, own);
            return;
        }
    }
}

void MutterPortal::clipboardCall(const Session &session, const QDBusMessage &message)
{
    const auto found = m_sessions.constFind(session.handle);
    if (found == m_sessions.constEnd() || !found->clipboard) {
        connection().send(message.createErrorReply(QDBusError::AccessDenied,
                                                   QStringLiteral("No clipboard in mutter")));
        return;
    }
    // The portal's arguments after the session handle; mutter's SetSelection takes
    // "mime-types" where the portal says "mime_types".
    QVariantList values = message.arguments().mid(1);
    if (message.member() == QLatin1String("SetSelection")) {
        QVariantMap options;
        const QVariant types =
            qdbus_cast<QVariantMap>(values.value(0)).value(QStringLiteral("mime_types"));
        if (types.isValid())
            options.insert(QStringLiteral("mime-types"), types.toStringList());
        values = {options};
    } else if (message.member() == QLatin1String("SelectionWrite")) {
        values = {values.value(0).toUInt()};
    } else if (message.member() == QLatin1String("SelectionRead")) {
        values = {values.value(0).toString()};
    } else {
        values = {values.value(0).toUInt(), values.value(1).toBool()};
    }
    QDBusMessage forwarded = QDBusMessage::createMethodCall(
        remoteDesktopService, found->remoteDesktopPath, remoteDesktopSession, message.member());
    forwarded.setArguments(values);
    // Waited for without an event loop, as the GNOME back-end does: what mutter signals while
    // it handles the call (its own request for a copy of a new selection) reaches the client
    // after the reply.
    const QDBusMessage reply = m_bus.call(forwarded);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        connection().send(message.createErrorReply(reply.errorName(), reply.errorMessage()));
        return;
    }
    connection().send(message.createReply(reply.arguments()));
}

void MutterPortal::stopSessionsInCompositor()
{
    for (const CompositorSession &session : std::as_const(m_sessions)) {
        m_bus.call(QDBusMessage::createMethodCall(remoteDesktopService, session.remoteDesktopPath,
                                                  remoteDesktopSession, QStringLiteral("Stop")));
    }
}

void MutterPortal::sessionClosed(const Session &session)
{
    const auto found = m_sessions.find(session.handle);
    if (found == m_sessions.end())
        return;
    const QString path = found->remoteDesktopPath;
    m_sessions.erase(found);
    m_bus.disconnect(remoteDesktopService, path, remoteDesktopSession, QStringLiteral("Closed"),
                     this, SLOT(onCompositorSessionClosed(QDBusMessage)));
    m_bus.call(QDBusMessage::createMethodCall(remoteDesktopService, path, remoteDesktopSession,
                                              QStringLiteral("Stop")));
    say(QStringLiteral("the client closed session ") + session.handle);
}

void MutterPortal::notify(const Session &session, const QString &member,
                          const QVariantList &arguments)
{
    const auto found = m_sessions.constFind(session.handle);
    if (found == m_sessions.constEnd())
        return;
    // The portal's arguments after the session handle and the options.
    const QVariantList values = arguments.mid(2);
    const auto pressed = [](const QVariant &state) { return state.toUInt() != 0; };
    if (member == QLatin1String("NotifyPointerMotion")) {
        forward(*found, QStringLiteral("NotifyPointerMotionRelative"),
                {values.value(0).toDouble(), values.value(1).toDouble()});
    } else if (member == QLatin1String("NotifyPointerMotionAbsolute")) {
        forward(*found, member,
                {found->streamPath, values.value(1).toDouble(), values.value(2).toDouble()});
    } else if (member == QLatin1String("NotifyPointerButton")) {
        forward(*found, member, {values.value(0).toInt(), pressed(values.value(1))});
    } else if (member == QLatin1String("NotifyPointerAxisDiscrete")) {
        forward(*found, member, {values.value(0).toUInt(), values.value(1).toInt()});
    } else if (member == QLatin1String("NotifyKeyboardKeycode") ||
               member == QLatin1String("NotifyKeyboardKeysym")) {
        forward(*found, member, {values.value(0).toUInt(), pressed(values.value(1))});
    }
}

void MutterPortal::forward(const CompositorSession &session, const QString &member,
                           const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        remoteDesktopService, session.remoteDesktopPath, remoteDesktopSession, member);
    call.setArguments(arguments);
    m_bus.callWithCallback(call, this, SLOT(onForwarded()), SLOT(onForwardError(QDBusError)));
}

void MutterPortal::onForwarded() {}

void MutterPortal::onForwardError(const QDBusError &error)
{
    say(QStringLiteral("mutter refused input: ") + error.message());
}

QDBusUnixFileDescriptor MutterPortal::openPipeWireRemote(const Session &)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QByteArray path = (runtime + QStringLiteral("/pipewire-0")).toLocal8Bit();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || std::size_t(path.size()) >= sizeof address.sun_path) {
        if (fd >= 0)
            close(fd);
        return {};
    }
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
        say(QStringLiteral("no PipeWire at ") + QString::fromLocal8Bit(path));
        close(fd);
        return {};
    }
    QDBusUnixFileDescriptor remote(fd);
    close(fd);
    return remote;
}
