// What a desktop's own portal allows, for the end-to-end test to set the server's figures
// beside, on the same desktop in the same run: a remote-desktop session of its own on the real
// desktop portal, started as the server starts its one (PortalSession), and then nothing of the
// server's between the portal and a count or a line.
//
//   portal-reference frames SECONDS remotedesktop|screencast
//       Counts the session's stream's pictures for SECONDS after the first
//       (ReferenceFrameCounter) and prints "frames N seconds S fps F"; the session a remote
//       desktop's, or a screen cast alone where the portal has no remote desktop.
//   portal-reference input
//       Prints "ready" once the session runs, then for every "X Y" line on standard input (the
//       stream's coordinates) sends one NotifyPointerMotionAbsolute, without waiting for its
//       reply.
//
// Exit code 1 when the portal refuses the session or the stream does not come.

#include "PortalSession.h"
#include "ReferenceFrameCounter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

int fail(const QString &why)
{
    std::fprintf(stderr, "portal-reference: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString mode = arguments.value(0);
    const double seconds = arguments.value(1).toDouble();
    if (mode == QLatin1String("frames") ? (seconds <= 0 || seconds > 60)
                                        : mode != QLatin1String("input"))
        return fail(QStringLiteral(
            "usage: portal-reference frames SECONDS remotedesktop|screencast | input"));

    const bool screenCastAlone = arguments.value(2) == QLatin1String("screencast");
    PortalSession session(QDBusConnection::sessionBus(), QString(), nullptr,
                          screenCastAlone ? PortalSession::Kind::ScreenCast
                                          : PortalSession::Kind::RemoteDesktop);
    ReferenceFrameCounter counter;
    QElapsedTimer clock;
    std::uint64_t firstFrames = 0;
    QTimer poll;
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(false);

    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &app, [&] {
        std::fprintf(stderr, "portal-reference: no session or no pictures within 10 s\n");
        app.exit(1);
    });
    giveUp.start(10000);
    QObject::connect(&session, &PortalSession::ended, &app, [&](const QString &reason) {
        std::fprintf(stderr, "portal-reference: %s\n", qPrintable(reason));
        app.exit(1);
    });

    if (mode == QLatin1String("frames")) {
        QObject::connect(&session, &PortalSession::pipeWireRemoteReady, &app,
                         [&](int, quint32 node) {
                             if (!counter.start(node, 0)) {
                                 std::fprintf(stderr, "portal-reference: no stream\n");
                                 app.exit(1);
                                 return;
                             }
                             poll.start(1);
                         });
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            const std::uint64_t frames = counter.frames();
            if (!clock.isValid()) {
                if (frames == 0)
                    return;
                giveUp.stop();
                firstFrames = frames;
                clock.start();
                poll.setInterval(10);
                return;
            }
            const double elapsed = double(clock.nsecsElapsed()) / 1e9;
            if (elapsed < seconds)
                return;
            const std::uint64_t counted = frames - firstFrames;
            say(QStringLiteral("frames %1 seconds %2 fps %3")
                    .arg(counted)
                    .arg(elapsed, 0, 'f', 3)
                    .arg(double(counted) / elapsed, 0, 'f', 2));
            app.quit();
        });
    } else {
        QObject::connect(&session, &PortalSession::started, &app, [&] {
            giveUp.stop();
            input.setEnabled(true);
            say(QStringLiteral("ready"));
        });
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
            char buffer[512];
            const ssize_t length = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (length <= 0) {
                app.quit();
                return;
            }
            pending += QByteArray(buffer, int(length));
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
                pending.remove(0, end + 1);
                bool xOk = false;
                bool yOk = false;
                const double x = words.value(0).toDouble(&xOk);
                const double y = words.value(1).toDouble(&yOk);
                if (words.size() != 2 || !xOk || !yOk || !session.stream())
                    continue;
                QDBusMessage call = QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.portal.Desktop"),
                    QStringLiteral("/org/freedesktop/portal/desktop"),
                    QStringLiteral("org.freedesktop.portal.RemoteDesktop"),
                    QStringLiteral("NotifyPointerMotionAbsolute"));
                call << QVariant::fromValue(QDBusObjectPath(session.sessionHandle()))
                     << QVariantMap() << QVariant::fromValue(session.stream()->nodeId) << x << y;
                session.bus().send(call);
            }
        });
    }
    session.start();
    return app.exec();
}
