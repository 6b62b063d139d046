// Input while watching: the built server on a private Xvfb screen showing a desktop fixture, a
// phone (a plain socket in this process) writing "ABS:" lines and timing each until the X
// server reports the pointer where the line puts it, while nothing streams and while the stream
// runs at the high profile, in alternating blocks of the same run on the same screen. A corner of
// the screen changes 100 times a second throughout, so that every tick has a new frame. Then the
// server's CPU time per second while streaming a still screen and a changing one.
//
//   bench_stream_input [--seconds n] [--screens 1080p,4k] [--fixtures folder]
//
// The server listens on its fixed ports: run it where nothing else does (a network namespace of
// its own, for instance).

#include "BenchOutput.h"
#include "DesktopPicture.h"
#include "ProcessStatus.h"
#include "ScreenAnimator.h"
#include "ScreenFrame.h"
#include "ServerProcess.h"
#include "X11Display.h"
#include "XvfbServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Xlib last: its macros would otherwise meet the headers above.
#include "PointerProbe.h"

namespace {

// A phone on a plain TCP socket: lines go out from the caller's thread, and a thread of its own
// reads everything the server sends, counting whole frames without decoding them (a phone does
// that on its own hardware, not on the PC's).
class Phone
{
public:
    ~Phone()
    {
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_RDWR);
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            close(m_fd);
    }

    bool connectTo(quint16 port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address))
            return false;
        const int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_reader = std::thread([this] { read(); });
        return send("CLIENT_HELLO");
    }

    bool send(const QByteArray &line)
    {
        const QByteArray bytes = line + '\n';
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

    int frames() const { return m_frames.load(); }
    bool greeted() const { return m_greeted.load(); }

private:
    // Walks the bytes as they come, copying none: a frame's bytes are only counted off.
    void read()
    {
        // The phone's own work runs on the phone, not on the PC: here it is kept below the
        // server's threads, so that the figures measure the server.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        std::vector<char> chunk(1024 * 1024);
        QByteArray pending; // an unfinished header or line
        qint64 frameLeft = 0;
        for (;;) {
            const ssize_t got = recv(m_fd, chunk.data(), chunk.size(), 0);
            if (got <= 0)
                return;
            const char *at = chunk.data();
            const char *end = at + got;
            while (at < end) {
                if (frameLeft > 0) {
                    const qint64 taken = std::min<qint64>(frameLeft, end - at);
                    at += taken;
                    if ((frameLeft -= taken) == 0)
                        m_frames.fetch_add(1);
                    continue;
                }
                pending.append(*at++);
                if (pending.size() == ScreenFrame::headerSize &&
                    pending.startsWith(ScreenFrame::tag)) {
                    frameLeft = ScreenFrame::readLength(pending.constData());
                    pending.clear();
                    if (frameLeft == 0)
                        m_frames.fetch_add(1);
                } else if (pending.endsWith('\n')) {
                    if (pending == "SERVER_READY\n")
                        m_greeted.store(true);
                    pending.clear();
                }
            }
        }
    }

    int m_fd = -1;
    std::thread m_reader;
    std::atomic<int> m_frames{0};
    std::atomic<bool> m_greeted{false};
};

QString latencyLine(const QString &what, const std::vector<double> &ms, int lost)
{
    return QStringLiteral("  %1: p50 %2 ms, p95 %3 ms, p99 %4 ms, max %5 ms (%6 rounds, %7 lost)")
        .arg(what, -26)
        .arg(percentile(ms, 50), 0, 'f', 2)
        .arg(percentile(ms, 95), 0, 'f', 2)
        .arg(percentile(ms, 99), 0, 'f', 2)
        .arg(ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), 0, 'f', 2)
        .arg(ms.size())
        .arg(lost);
}

// A child process painting the changing corner, so that its timer never waits for a probe.
std::unique_ptr<QProcess> startAnimator()
{
    auto child = std::make_unique<QProcess>();
    child->setProcessChannelMode(QProcess::ForwardedChannels);
    child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--animate")});
    if (!child->waitForStarted(5000))
        return nullptr;
    return child;
}

void stopAnimator(std::unique_ptr<QProcess> &child)
{
    if (!child)
        return;
    child->terminate();
    child->waitForFinished(5000);
    child.reset();
}

// Server CPU time per second and frames per second over `ms`.
std::pair<double, double> cpuAndFrames(const ServerProcess &server, const Phone &phone, int ms)
{
    const qint64 cpu0 = ProcessStatus::cpuTimeMs(server.pid());
    const int frames0 = phone.frames();
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(static_cast<unsigned long>(ms));
    const double seconds = double(clock.elapsed()) / 1000.0;
    return {double(ProcessStatus::cpuTimeMs(server.pid()) - cpu0) / seconds,
            double(phone.frames() - frames0) / seconds};
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

int benchScreen(QSize size, int seconds, const QString &fixtures)
{
    XvfbServer xvfb(size.width(), size.height());
    if (!xvfb.startAndExport()) {
        say(QStringLiteral("error: Xvfb did not start"));
        return 1;
    }
    if (!showOnRoot(desktopPicture(size, fixtures))) {
        say(QStringLiteral("error: no desktop picture of this size in %1").arg(fixtures));
        return 1;
    }
    if (!ServerProcess::waitForFreePorts(60000)) {
        say(QStringLiteral("error: ports 8080/8888 stay taken"));
        return 1;
    }
    ServerProcess server(QStringLiteral(REMOTE_SERVER_BINARY));
    server.setQuiet(true);
    if (!server.start() || !server.waitUntilAnswering(30000)) {
        say(QStringLiteral("error: the server did not come up"));
        return 1;
    }
    X11Display display;
    PointerWatcher watcher;
    Phone phone;
    if (!display.isOpen() || !watcher.isOpen() || !phone.connectTo(ServerProcess::tcpPort) ||
        !waitFor([&] { return phone.greeted(); }, 10000)) {
        say(QStringLiteral("error: no handshake with the server"));
        return 1;
    }
    say(QStringLiteral("\nscreen %1x%2 (Xvfb %3), server pid %4, load average %5")
            .arg(size.width())
            .arg(size.height())
            .arg(QString::fromStdString(xvfb.displayName()))
            .arg(server.pid())
            .arg(QString::fromUtf8([] {
                QFile f(QStringLiteral("/proc/loadavg"));
                return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
            }())));

    const int rounds = seconds * 1000 / 30;
    InputProbe probe([&phone](const QByteArray &line) { return phone.send(line); }, display,
                     watcher, size);
    auto animator = startAnimator();
    // The server's own start-up work and the first moves are no part of either figure.
    int lostWarmUp = 0;
    probe.run(30, &lostWarmUp);

    // Idle and streaming alternate in blocks, so that whatever else the machine does over the
    // run falls on both alike.
    constexpr int blocks = 4;
    std::vector<double> idle;
    std::vector<double> streaming;
    int lostIdle = 0;
    int lostStreaming = 0;
    int streamedFrames = 0;
    qint64 streamedMs = 0;
    phone.send("SCREEN:1");
    for (int block = 0; block < blocks; ++block) {
        const std::vector<double> idleBlock = probe.run(rounds / blocks, &lostIdle);
        idle.insert(idle.end(), idleBlock.begin(), idleBlock.end());

        const int before = phone.frames();
        phone.send("STREAM:START");
        if (!waitFor([&] { return phone.frames() >= before + 10; }, 20000)) {
            say(QStringLiteral("error: no frames"));
            return 1;
        }
        const int frames0 = phone.frames();
        QElapsedTimer streamClock;
        streamClock.start();
        const std::vector<double> streamingBlock = probe.run(rounds / blocks, &lostStreaming);
        streamedFrames += phone.frames() - frames0;
        streamedMs += streamClock.elapsed();
        streaming.insert(streaming.end(), streamingBlock.begin(), streamingBlock.end());
        if (block + 1 < blocks) {
            phone.send("STREAM:STOP");
            QThread::msleep(200); // the last frames drain
        }
    }
    const double fps = streamedFrames / (double(streamedMs) / 1000.0);

    say(QStringLiteral("input latency, line written until the pointer is there:"));
    say(latencyLine(QStringLiteral("idle"), idle, lostIdle));
    say(latencyLine(QStringLiteral("streaming high profile"), streaming, lostStreaming));
    say(QStringLiteral("  p99 streaming - p99 idle: %1 ms; frames while the probe ran: %2 per "
                       "second")
            .arg(percentile(streaming, 99) - percentile(idle, 99), 0, 'f', 2)
            .arg(fps, 0, 'f', 1));

    // The stream alone, the corner still changing; then a still screen.
    const auto [changingCpu, changingFps] = cpuAndFrames(server, phone, seconds * 1000);
    stopAnimator(animator);
    QThread::msleep(500);
    const auto [stillCpu, stillFps] = cpuAndFrames(server, phone, seconds * 1000);
    say(QStringLiteral("server CPU while streaming the high profile, no input:"));
    say(QStringLiteral("  changing screen: %1 ms of CPU per second, %2 frames per second")
            .arg(changingCpu, 0, 'f', 0)
            .arg(changingFps, 0, 'f', 1));
    say(QStringLiteral("  still screen:    %1 ms of CPU per second, %2 frames per second "
                       "(%3 of the changing screen's CPU)")
            .arg(stillCpu, 0, 'f', 0)
            .arg(stillFps, 0, 'f', 1)
            .arg(changingCpu > 0 ? stillCpu / changingCpu : 0, 0, 'f', 3));

    phone.send("STREAM:STOP");
    server.terminate();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--animate"))) {
        ScreenAnimator animator(QRect(1500, 60, 320, 180));
        if (!animator.isOpen())
            return 1;
        animator.start();
        return app.exec();
    }
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({
        {"seconds", "Length of each phase.", "n", "8"},
        {"screens", "Screens to run on, from 1080p and 4k.", "list", "1080p,4k"},
        {"fixtures", "Folder with the desktop pictures.", "folder",
         QStringLiteral(REMOTE_FIXTURES_DIR)},
    });
    parser.process(app);
    const int seconds = std::max(2, parser.value("seconds").toInt());
    say(QStringLiteral("bench_stream_input: %1 s a phase").arg(seconds));
    int status = 0;
    for (const QString &screen : parser.value("screens").split(',')) {
        const QSize size = screen == QLatin1String("4k") ? QSize(3840, 2160) : QSize(1920, 1080);
        status |= benchScreen(size, seconds, parser.value("fixtures"));
    }
    return status;
}
