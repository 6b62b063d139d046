#include "TestPortal.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

const QString TestPortal::serviceName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString TestPortal::objectPath = QStringLiteral("/org/freedesktop/portal/desktop");

namespace {

const QString remoteDesktopInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString clipboardInterface = QStringLiteral("org.freedesktop.portal.Clipboard");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

constexpr quint32 keyboard = 1;
constexpr quint32 pointer = 2;

QDBusArgument intPair(int first, int second)
{
    QDBusArgument pair;
    pair.beginStructure();
    pair << first << second;
    pair.endStructure();
    return pair;
}

// Arguments as the tests compare them: object paths as strings, vardicts as maps.
QVariant plain(const QVariant &argument)
{
    if (argument.canConvert<QDBusObjectPath>() &&
        argument.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return argument.value<QDBusObjectPath>().path();
    if (argument.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument marshalled = argument.value<QDBusArgument>();
        if (marshalled.currentSignature() == QLatin1String("a{sv}"))
            return qdbus_cast<QVariantMap>(marshalled);
    }
    return argument;
}

QString pathElement(QString name)
{
    return name.remove(0, name.startsWith(QLatin1Char(':')) ? 1 : 0)
        .replace(QLatin1Char('.'), QLatin1Char('_'));
}

} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const TestPortalStream &stream)
{
    QVariantMap properties;
    properties.insert(QStringLiteral("position"),
                      QVariant::fromValue(intPair(stream.position.x(), stream.position.y())));
    if (!stream.size.isEmpty()) {
        properties.insert(QStringLiteral("size"),
                          QVariant::fromValue(intPair(stream.size.width(), stream.size.height())));
    }
    properties.insert(QStringLiteral("source_type"), QVariant::fromValue(quint32(1)));
    argument.beginStructure();
    argument << stream.nodeId << properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, TestPortalStream &stream)
{
    QVariantMap properties;
    argument.beginStructure();
    argument >> stream.nodeId >> properties;
    argument.endStructure();
    return argument;
}

TestPortal::TestPortal(QObject *parent)
    : QDBusVirtualObject(parent), m_connection(QStringLiteral("not connected"))
{
    qDBusRegisterMetaType<TestPortalStream>();
    qDBusRegisterMetaType<QList<TestPortalStream>>();
}

TestPortal::~TestPortal()
{
    unregister();
    for (const int fd : std::as_const(m_transferPipes))
        ::close(fd);
}

bool TestPortal::registerOn(QDBusConnection connection)
{
    m_connection = connection;
    m_registered = m_connection.registerVirtualObject(objectPath, this, QDBusConnection::SubPath) &&
                   m_connection.registerService(serviceName);
    return m_registered;
}

void TestPortal::unregister()
{
    if (!m_registered)
        return;
    m_registered = false;
    m_connection.unregisterService(serviceName);
    m_connection.unregisterObject(objectPath, QDBusConnection::UnregisterTree);
}

void TestPortal::setConfig(const Config &config)
{
    const QMutexLocker lock(&m_mutex);
    m_config = config;
}

TestPortal::Config TestPortal::config() const
{
    const QMutexLocker lock(&m_mutex);
    return m_config;
}

QList<TestPortal::Call> TestPortal::calls() const
{
    const QMutexLocker lock(&m_mutex);
    return m_calls;
}

QList<TestPortal::Call> TestPortal::calls(const QString &member) const
{
    QList<Call> matching;
    for (const Call &call : calls()) {
        if (call.member == member)
            matching.append(call);
    }
    return matching;
}

void TestPortal::clearCalls()
{
    const QMutexLocker lock(&m_mutex);
    m_calls.clear();
}

QStringList TestPortal::sessionHandles() const
{
    const QMutexLocker lock(&m_mutex);
    return m_sessions.keys();
}

int TestPortal::mostUnansweredNotifies() const
{
    const QMutexLocker lock(&m_mutex);
    return m_mostUnansweredNotifies;
}

void TestPortal::closeSession(const QString &handle)
{
    {
        const QMutexLocker lock(&m_mutex);
        if (!m_sessions.remove(handle))
            return;
    }
    QDBusMessage closed =
        QDBusMessage::createSignal(handle, sessionInterface, QStringLiteral("Closed"));
    closed << QVariantMap();
    m_connection.send(closed);
}

void TestPortal::requestTransfer(const QString &handle, const QString &mimeType, quint32 serial)
{
    QDBusMessage transfer = QDBusMessage::createSignal(objectPath, clipboardInterface,
                                                       QStringLiteral("SelectionTransfer"));
    transfer << QVariant::fromValue(QDBusObjectPath(handle)) << mimeType
             << QVariant::fromValue(serial);
    m_connection.send(transfer);
}

QString TestPortal::introspect(const QString &) const
{
    return {};
}

void TestPortal::record(const QDBusMessage &message)
{
    Call call{message.path(), message.interface(), message.member(), {}};
    for (const QVariant &argument : message.arguments())
        call.arguments.append(plain(argument));
    const QMutexLocker lock(&m_mutex);
    m_calls.append(call);
}

bool TestPortal::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    record(message);
    if (message.interface() == propertiesInterface)
        return handleProperties(message);
    if (message.interface() == sessionInterface)
        return handleSession(message);
    return handlePortal(message);
}

QVariantMap TestPortal::properties(const QString &interface) const
{
    const Config c = config();
    QVariantMap values;
    if (interface == remoteDesktopInterface && c.remoteDesktop) {
        values.insert(QStringLiteral("version"), QVariant::fromValue(c.remoteDesktopVersion));
        values.insert(QStringLiteral("AvailableDeviceTypes"), QVariant::fromValue(c.deviceTypes));
    } else if (interface == screenCastInterface && c.screenCast) {
        values.insert(QStringLiteral("version"), QVariant::fromValue(c.screenCastVersion));
        values.insert(QStringLiteral("AvailableSourceTypes"), QVariant::fromValue(c.sourceTypes));
        values.insert(QStringLiteral("AvailableCursorModes"), QVariant::fromValue(c.cursorModes));
    } else if (interface == clipboardInterface && c.clipboard) {
        values.insert(QStringLiteral("version"), QVariant::fromValue(quint32(1)));
    }
    return values;
}

bool TestPortal::handleProperties(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    const QVariantMap values = properties(arguments.value(0).toString());
    if (values.isEmpty()) {
        replyError(message, QStringLiteral("No such interface"));
        return true;
    }
    if (message.member() == QLatin1String("GetAll")) {
        m_connection.send(message.createReply(QVariant::fromValue(values)));
        return true;
    }
    if (message.member() == QLatin1String("Get") &&
        values.contains(arguments.value(1).toString())) {
        m_connection.send(message.createReply(
            QVariant::fromValue(QDBusVariant(values.value(arguments.value(1).toString())))));
        return true;
    }
    replyError(message, QStringLiteral("No such property"));
    return true;
}

bool TestPortal::handleSession(const QDBusMessage &message)
{
    if (message.member() != QLatin1String("Close"))
        return false;
    Session closed;
    bool found = false;
    {
        const QMutexLocker lock(&m_mutex);
        if (m_sessions.contains(message.path())) {
            closed = m_sessions.take(message.path());
            found = true;
        }
    }
    m_connection.send(message.createReply());
    if (found)
        sessionClosed(closed);
    return true;
}

QString TestPortal::requestPath(const QDBusMessage &message, const QVariantMap &options) const
{
    return objectPath + QStringLiteral("/request/") + pathElement(message.service()) +
           QLatin1Char('/') + options.value(QStringLiteral("handle_token")).toString();
}

void TestPortal::respondLater(const QString &path, quint32 response, const QVariantMap &results)
{
    // After the method's reply, as a portal does.
    QTimer::singleShot(0, this, [this, path, response, results] {
        QDBusMessage signal =
            QDBusMessage::createSignal(path, requestInterface, QStringLiteral("Response"));
        signal << response << results;
        m_connection.send(signal);
    });
}

void TestPortal::replyError(const QDBusMessage &message, const QString &text)
{
    m_connection.send(message.createErrorReply(QDBusError::InvalidArgs, text));
}

bool TestPortal::handlePortal(const QDBusMessage &message)
{
    const QString interface = message.interface();
    const QString member = message.member();
    const Config c = config();
    if (!(interface == remoteDesktopInterface && c.remoteDesktop) &&
        !(interface == screenCastInterface && c.screenCast) &&
        !(interface == clipboardInterface && c.clipboard)) {
        m_connection.send(message.createErrorReply(QDBusError::UnknownInterface,
                                                   QStringLiteral("No such interface")));
        return true;
    }
    const QVariantList arguments = message.arguments();

    if (member == QLatin1String("CreateSession")) {
        const QVariantMap options = plain(arguments.value(0)).toMap();
        const QString path = requestPath(message, options);
        Session created;
        created.handle = objectPath + QStringLiteral("/session/") + pathElement(message.service()) +
                         QLatin1Char('/') +
                         options.value(QStringLiteral("session_handle_token")).toString();
        {
            const QMutexLocker lock(&m_mutex);
            m_sessions.insert(created.handle, created);
        }
        m_connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        // The portal sends the handle as a string.
        respondLater(path, 0, {{QStringLiteral("session_handle"), created.handle}});
        return true;
    }

    const QString handle = plain(arguments.value(0)).toString();
    Session current;
    {
        const QMutexLocker lock(&m_mutex);
        if (!m_sessions.contains(handle)) {
            replyError(message, QStringLiteral("Invalid session"));
            return true;
        }
        current = m_sessions.value(handle);
    }
    if (interface == clipboardInterface)
        return handleClipboard(message, current);
    const QVariantMap options =
        plain(arguments.value(member == QLatin1String("Start") ? 2 : 1)).toMap();

    if (member == QLatin1String("SelectDevices") || member == QLatin1String("SelectSources")) {
        const QString refused = config().refusedRestoreToken;
        if (member == QLatin1String("SelectDevices") && !refused.isEmpty() &&
            options.value(QStringLiteral("restore_token")).toString() == refused) {
            replyError(message, QStringLiteral("Restore token is not a valid UUID string"));
            return true;
        }
        {
            const QMutexLocker lock(&m_mutex);
            Session &stored = m_sessions[handle];
            if (member == QLatin1String("SelectDevices")) {
                stored.selectDevicesOptions = options;
                stored.deviceTypes = options.value(QStringLiteral("types"), 7u).toUInt();
            } else {
                stored.selectSourcesOptions = options;
            }
        }
        const QString path = requestPath(message, options);
        m_connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        respondLater(path, 0, {});
        return true;
    }

    if (member == QLatin1String("Start")) {
        const QString path = requestPath(message, options);
        m_connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        start(current, [this, path, handle](quint32 response, const QVariantMap &results) {
            if (response == 0) {
                const QMutexLocker lock(&m_mutex);
                if (m_sessions.contains(handle)) {
                    Session &stored = m_sessions[handle];
                    stored.started = true;
                    stored.grantedDevices = results.value(QStringLiteral("devices")).toUInt();
                    stored.streams =
                        results.value(QStringLiteral("streams")).value<QList<TestPortalStream>>();
                    stored.clipboardEnabled =
                        results.value(QStringLiteral("clipboard_enabled")).toBool();
                }
            }
            respondLater(path, response, results);
        });
        return true;
    }

    if (member == QLatin1String("OpenPipeWireRemote")) {
        const QDBusUnixFileDescriptor remote =
            current.started ? openPipeWireRemote(current) : QDBusUnixFileDescriptor();
        if (!remote.isValid()) {
            m_connection.send(
                message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("No remote")));
            return true;
        }
        m_connection.send(message.createReply(QVariant::fromValue(remote)));
        return true;
    }

    if (member.startsWith(QLatin1String("Notify"))) {
        const quint32 needed =
            member.startsWith(QLatin1String("NotifyKeyboard")) ? keyboard : pointer;
        if (!current.started || !(current.grantedDevices & needed)) {
            m_connection.send(message.createErrorReply(
                QDBusError::AccessDenied,
                QStringLiteral("Session is not allowed to call ") + member));
            return true;
        }
        const int delay = config().notifyReplyDelayMs;
        if (delay > 0) {
            {
                const QMutexLocker lock(&m_mutex);
                m_mostUnansweredNotifies =
                    std::max(m_mostUnansweredNotifies, ++m_unansweredNotifies);
            }
            QTimer::singleShot(delay, this, [this, reply = message.createReply()] {
                {
                    const QMutexLocker lock(&m_mutex);
                    --m_unansweredNotifies;
                }
                m_connection.send(reply);
            });
        } else {
            m_connection.send(message.createReply());
        }
        QVariantList values;
        for (const QVariant &argument : arguments)
            values.append(plain(argument));
        notify(current, member, values);
        return true;
    }
    m_connection.send(
        message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method")));
    return true;
}

bool TestPortal::handleClipboard(const QDBusMessage &message, const Session &current)
{
    const QString member = message.member();
    if (member == QLatin1String("RequestClipboard")) {
        if (current.started) {
            replyError(message, QStringLiteral("Clipboard requested after the start"));
            return true;
        }
        {
            const QMutexLocker lock(&m_mutex);
            m_sessions[current.handle].clipboardRequested = true;
        }
        m_connection.send(message.createReply());
        return true;
    }
    if (member != QLatin1String("SetSelection") && member != QLatin1String("SelectionWrite") &&
        member != QLatin1String("SelectionWriteDone") && member != QLatin1String("SelectionRead")) {
        m_connection.send(
            message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method")));
        return true;
    }
    if (!current.started || !current.clipboardEnabled) {
        m_connection.send(message.createErrorReply(QDBusError::AccessDenied,
                                                   QStringLiteral("No clipboard in the session")));
        return true;
    }
    clipboardCall(current, message);
    return true;
}

void TestPortal::clipboardCall(const Session &session, const QDBusMessage &message)
{
    const quint32 serial = message.arguments().value(1).toUInt();
    if (message.member() == QLatin1String("SelectionRead")) {
        QByteArray text;
        {
            const QMutexLocker lock(&m_mutex);
            if (!m_ownerTypes.contains(message.arguments().value(1).toString())) {
                m_connection.send(
                    message.createErrorReply(QDBusError::Failed, QStringLiteral("No such type")));
                return;
            }
            text = m_ownerText;
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0 ||
            ::write(ends[1], text.constData(), size_t(text.size())) != text.size()) {
            replyError(message, QStringLiteral("No pipe"));
            return;
        }
        ::close(ends[1]);
        m_connection.send(
            message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[0]))));
        ::close(ends[0]);
        return;
    }
    if (message.member() == QLatin1String("SelectionWrite")) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            replyError(message, QStringLiteral("No pipe"));
            return;
        }
        {
            const QMutexLocker lock(&m_mutex);
            m_transferPipes.insert(serial, ends[0]);
        }
        m_connection.send(
            message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
        ::close(ends[1]);
        return;
    }
    if (message.member() == QLatin1String("SelectionWriteDone")) {
        const QMutexLocker lock(&m_mutex);
        if (const int fd = m_transferPipes.take(serial); fd > 0) {
            QByteArray &written = m_written[serial];
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                written.append(buffer, n);
            ::close(fd);
        }
    }
    m_connection.send(message.createReply());
    if (message.member() == QLatin1String("SetSelection") && config().copySelections &&
        qdbus_cast<QVariantMap>(message.arguments().value(1))
            .contains(QStringLiteral("mime_types")))
        requestTransfer(session.handle, QStringLiteral("text/plain;charset=utf-8"), m_copySerial++);
}

void TestPortal::announceOwner(const QString &handle, const QStringList &types, bool sessionIsOwner,
                               const QByteArray &text)
{
    {
        const QMutexLocker lock(&m_mutex);
        m_ownerTypes = sessionIsOwner ? QStringList() : types;
        m_ownerText = text;
    }
    QDBusMessage changed = QDBusMessage::createSignal(objectPath, clipboardInterface,
                                                      QStringLiteral("SelectionOwnerChanged"));
    changed << QVariant::fromValue(QDBusObjectPath(handle))
            << QVariantMap{{QStringLiteral("mime_types"), types},
                           {QStringLiteral("session_is_owner"), sessionIsOwner}};
    m_connection.send(changed);
}

QByteArray TestPortal::writtenTransfer(quint32 serial) const
{
    const QMutexLocker lock(&m_mutex);
    return m_written.value(serial);
}

void TestPortal::start(const Session &current, const Answer &answer)
{
    const Config c = config();
    if (c.startResponse != 0) {
        answer(c.startResponse, {});
        return;
    }
    QVariantMap results;
    results.insert(QStringLiteral("devices"), QVariant::fromValue(current.deviceTypes));
    if (!current.selectSourcesOptions.isEmpty()) {
        results.insert(QStringLiteral("streams"),
                       QVariant::fromValue(QList<TestPortalStream>{c.stream}));
    }
    if (current.selectDevicesOptions.value(QStringLiteral("persist_mode")).toUInt() > 0 &&
        !c.restoreToken.isEmpty())
        results.insert(QStringLiteral("restore_token"), c.restoreToken);
    if (current.clipboardRequested && c.clipboard)
        results.insert(QStringLiteral("clipboard_enabled"), true);
    answer(0, results);
}

void TestPortal::notify(const Session &, const QString &, const QVariantList &) {}

QDBusUnixFileDescriptor TestPortal::openPipeWireRemote(const Session &)
{
    if (!config().pipeWireRemote)
        return {};
    // Something to hold; the fake has no PipeWire behind it.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    QDBusUnixFileDescriptor remote(fd);
    ::close(fd);
    return remote;
}

void TestPortal::sessionClosed(const Session &) {}
