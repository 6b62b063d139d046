// What headless mutter itself allows, for the end-to-end test to set the server's figures
// beside, on the same desktop in the same run. Both modes start a session straight on mutter's
// D-Bus interfaces (MutterDirectSession), as the tests' portal does for the server.
//
//   mutter-reference frames SECONDS [MAX_FPS]
//       Counts the stream's pictures for SECONDS after the first (ReferenceFrameCounter), asking
//       for no more than MAX_FPS a second when given, and prints "frames N seconds S fps F".
//   mutter-reference input
//       Prints "ready" once the session runs, then sends one absolute pointer move for every
//       "X Y" line on standard input (the stream's coordinates), without waiting for replies.
//
// Exit code 1 when mutter refuses the session or the stream does not come.

#include "MutterDirectSession.h"
#include "ReferenceFrameCounter.h"

#include <QCoreApplication>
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
    std::fprintf(stderr, "mutter-reference: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString mode = arguments.value(0);
    if (mode != QLatin1String("frames") && mode != QLatin1String("input"))
        return fail(QStringLiteral("usage: mutter-reference frames SECONDS [MAX_FPS] | input"));

    MutterDirectSession session(QDBusConnection::sessionBus(), QStringLiteral("Meta-0"));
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
        std::fprintf(stderr, "mutter-reference: no stream or no pictures within 20 s\n");
        app.exit(1);
    });
    giveUp.start(20000);

    if (mode == QLatin1String("frames")) {
        const double seconds = arguments.value(1).toDouble();
        const int maxFps = arguments.value(2).toInt();
        if (seconds <= 0 || seconds > 60)
            return fail(QStringLiteral("SECONDS must be above 0 and at most 60"));
        QObject::connect(&session, &MutterDirectSession::streamReady, &app, [&](quint32 node) {
            if (!counter.start(node, maxFps)) {
                std::fprintf(stderr, "mutter-reference: could not consume the stream\n");
                app.exit(1);
                return;
            }
            poll.start(1);
        });
        // The window starts at the first picture, as the server's starts at its first frame.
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
        QObject::connect(&session, &MutterDirectSession::streamReady, &app, [&] {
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
                if (words.size() == 2 && xOk && yOk)
                    session.movePointer(x, y);
            }
        });
    }
    if (!session.start())
        return fail(QStringLiteral("mutter refused the session: ") + session.error());
    return app.exec();
}
