#include "MutterDirectSession.h"

#include "MutterNames.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <utility>

namespace {

using MutterNames::mutterCursorEmbedded;
using MutterNames::remoteDesktopService;
using MutterNames::remoteDesktopSession;
using MutterNames::screenCastService;
using MutterNames::screenCastSession;
using MutterNames::screenCastStream;

} // namespace

MutterDirectSession::MutterDirectSession(QDBusConnection bus, QString connector, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_connector(std::move(connector))
{}

MutterDirectSession::~MutterDirectSession()
{
    if (!m_remoteDesktopPath.isEmpty()) {
        m_bus.call(QDBusMessage::createMethodCall(remoteDesktopService, m_remoteDesktopPath,
                                                  remoteDesktopSession, QStringLiteral("Stop")));
    }
}

bool MutterDirectSession::call(QDBusMessage message, QDBusMessage &reply)
{
    reply = m_bus.call(message);
    if (reply.type() != QDBusMessage::ErrorMessage)
        return true;
    m_error = message.member() + QStringLiteral(": ") + reply.errorMessage();
    return false;
}

bool MutterDirectSession::start()
{
    QDBusMessage reply;
    if (!call(QDBusMessage::createMethodCall(remoteDesktopService,
                                             QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                             remoteDesktopService, QStringLiteral("CreateSession")),
              reply))
        return false;
    m_remoteDesktopPath = reply.arguments().value(0).value<QDBusObjectPath>().path();

    QDBusMessage getId = QDBusMessage::createMethodCall(
        remoteDesktopService, m_remoteDesktopPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    getId << remoteDesktopSession << QStringLiteral("SessionId");
    if (!call(getId, reply))
        return false;
    const QString sessionId = reply.arguments().value(0).value<QDBusVariant>().variant().toString();

    QDBusMessage createCast = QDBusMessage::createMethodCall(
        screenCastService, QStringLiteral("/org/gnome/Mutter/ScreenCast"), screenCastService,
        QStringLiteral("CreateSession"));
    createCast << QVariantMap{{QStringLiteral("remote-desktop-session-id"), sessionId}};
    if (!call(createCast, reply))
        return false;
    const QString castPath = reply.arguments().value(0).value<QDBusObjectPath>().path();

    QDBusMessage record = QDBusMessage::createMethodCall(
        screenCastService, castPath, screenCastSession, QStringLiteral("RecordMonitor"));
    record << m_connector
           << QVariantMap{
                  {QStringLiteral("cursor-mode"), QVariant::fromValue(mutterCursorEmbedded)}};
    if (!call(record, reply))
        return false;
    m_streamPath = reply.arguments().value(0).value<QDBusObjectPath>().path();
    m_bus.connect(screenCastService, m_streamPath, screenCastStream,
                  QStringLiteral("PipeWireStreamAdded"), this, SLOT(onStreamAdded(QDBusMessage)));
    return call(QDBusMessage::createMethodCall(remoteDesktopService, m_remoteDesktopPath,
                                               remoteDesktopSession, QStringLiteral("Start")),
                reply);
}

void MutterDirectSession::onStreamAdded(const QDBusMessage &message)
{
    emit streamReady(message.arguments().value(0).toUInt());
}

void MutterDirectSession::movePointer(double x, double y)
{
    QDBusMessage move = QDBusMessage::createMethodCall(
        remoteDesktopService, m_remoteDesktopPath, remoteDesktopSession,
        QStringLiteral("NotifyPointerMotionAbsolute"));
    move << m_streamPath << x << y;
    move.setAutoStartService(false);
    m_bus.send(move);
}
