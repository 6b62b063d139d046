// The stream on a link of a phone's speed: the built server on a private Xvfb screen showing the
// 1080p desktop fixture, its loopback shaped as a Wi-Fi link (MTU 1500, a token bucket of the
// given rate), a counter drawn 60 times a second in big squares, and a phone in this process that
// decodes every frame and reads from it which counter, so which moment, the frame shows. Per rate
// and profile: frames per second, Mbit/s, frame age p50/p90 (from the counter's drawing to the
// frame's last byte at the phone), and beside them what the link itself allows: the frames per
// second that fit in the rate at the frame size seen, and the age of a frame that never waits
// (its bytes over the rate, plus the unshaped link's age, which is grab, encode and a fresh
// picture's own age). Then input latency while streaming the high profile, unshaped and shaped.
//
//   bench_stream_link [--seconds n] [--rates 0,100,40,15] [--one-way] [--small-bursts]
//                     [--reader-cpu n] [--fixtures folder] [--server program]
//
// The shaped loopback has a round trip of microseconds, and on such a path the system sends a
// socket's bytes in bursts of up to 64 KiB (it enlarges them the shorter the round trip), a
// little more than the token bucket holds; on a link whose round trip takes a few milliseconds a
// burst is about what the pace sends in a millisecond. The server hands a paced socket a few
// milliseconds of bytes at a time, which keeps its bursts small either way; --small-bursts turns
// the enlargement off in the namespace (net.ipv4.tcp_tso_rtt_log 0) for what is not paced.
// --reader-cpu pins the phone's reading thread to that processor (run the rest elsewhere, e.g.
// taskset -c 0-2 with --reader-cpu 3), to tell the phone's own delays from the server's.
//
// It shapes the loopback device and the server listens on its fixed ports, so it must run in a
// network namespace of its own, with the rights to change it:
//   unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh
//   build/test/bench/stream/bench_stream_link

#include "BenchOutput.h"
#include "DesktopPicture.h"
#include "ScreenFrame.h"
#include "ServerProcess.h"
#include "XvfbServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <turbojpeg.h>
#include <unistd.h>

#include "PointerProbe.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// The counter as the screen shows it: a row of squares, white for a set bit, black for a clear
// one, between a white square in front and a black one behind that mark the row as read right.
namespace Counter {
constexpr int bits = 14;
constexpr int square = 64; // screen pixels
constexpr int left = 64;
constexpr int top = 640;
constexpr int squares = bits + 2;
constexpr int mask = (1 << bits) - 1;
} // namespace Counter

// Draws the counter 60 times a second on a connection and thread of its own, each picture in
// one request (a copy from a pixmap), so that no grab sees half of one. Keeps when each value
// was on the screen: after the X server has taken the request.
class CounterPainter
{
public:
    explicit CounterPainter(const std::string &displayName) : m_displayName(displayName) {}
    ~CounterPainter() { stop(); }

    bool start()
    {
        m_display = XOpenDisplay(m_displayName.c_str());
        if (!m_display)
            return false;
        m_running = true;
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
        m_display = nullptr;
    }

    // When `value` was drawn last, if within the counter's span.
    std::optional<Clock::time_point> drawnAt(int value) const
    {
        std::lock_guard lock(m_mutex);
        const Clock::time_point at = m_drawn[static_cast<std::size_t>(value & Counter::mask)];
        if (at == Clock::time_point{})
            return std::nullopt;
        return at;
    }

private:
    void run()
    {
        const Window root = DefaultRootWindow(m_display);
        const int depth = DefaultDepth(m_display, DefaultScreen(m_display));
        const unsigned width = Counter::squares * Counter::square;
        const Pixmap pixmap =
            XCreatePixmap(m_display, root, width, Counter::square, static_cast<unsigned>(depth));
        const GC gc = XCreateGC(m_display, root, 0, nullptr);
        auto next = Clock::now();
        for (int value = 0; m_running; ++value) {
            for (int i = 0; i < Counter::squares; ++i) {
                bool white = i == 0;
                if (i > 0 && i <= Counter::bits)
                    white = ((value >> (i - 1)) & 1) != 0;
                XSetForeground(m_display, gc, white ? 0xffffff : 0x000000);
                XFillRectangle(m_display, pixmap, gc, i * Counter::square, 0, Counter::square,
                               Counter::square);
            }
            XCopyArea(m_display, pixmap, root, gc, 0, 0, width, Counter::square, Counter::left,
                      Counter::top);
            XSync(m_display, False);
            {
                std::lock_guard lock(m_mutex);
                m_drawn[static_cast<std::size_t>(value & Counter::mask)] = Clock::now();
            }
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
        XFreeGC(m_display, gc);
        XFreePixmap(m_display, pixmap);
    }

    std::string m_displayName;
    Display *m_display = nullptr;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::array<Clock::time_point, Counter::mask + 1> m_drawn{};
};

// Reads the counter from a decoded frame: the screen's squares at the frame's scale.
std::optional<int> readCounter(const std::vector<unsigned char> &gray, int width, int height,
                               double scale)
{
    int value = 0;
    for (int i = 0; i < Counter::squares; ++i) {
        const int x = int((Counter::left + (i + 0.5) * Counter::square) * scale);
        const int y = int((Counter::top + 0.5 * Counter::square) * scale);
        if (x < 1 || y < 1 || x + 1 >= width || y + 1 >= height)
            return std::nullopt;
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx)
                sum += gray[static_cast<std::size_t>((y + dy) * width + x + dx)];
        }
        const bool white = sum / 9 > 128;
        if (i == 0 && !white)
            return std::nullopt;
        if (i == Counter::squares - 1) {
            if (white)
                return std::nullopt;
        } else if (i > 0 && white) {
            value |= 1 << (i - 1);
        }
    }
    return value;
}

struct FrameSeen
{
    Clock::time_point arrived;
    qint64 bytes = 0;
    double ageMs = -1; // -1: the counter could not be read
};

// A phone on a plain TCP socket: a thread reads everything the server sends and hands each
// whole frame, with the moment its last byte came, to a thread that decodes it (at a quarter of
// its size, as much as the counter needs) and works out its age.
class Phone
{
public:
    Phone(const CounterPainter &painter, int readerCpu) : m_painter(painter), m_readerCpu(readerCpu)
    {}
    ~Phone()
    {
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_RDWR);
        if (m_reader.joinable())
            m_reader.join();
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_wake.notify_all();
        if (m_decoder.joinable())
            m_decoder.join();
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
        m_decoder = std::thread([this] { decode(); });
        return send("CLIENT_HELLO");
    }

    bool send(const QByteArray &line)
    {
        const QByteArray bytes = line + '\n';
        std::lock_guard lock(m_sendMutex);
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

    bool greeted() const { return m_greeted.load(); }
    int frames() const { return m_frames.load(); }

    // Frames decoded so far, from the first one counted after `since` frames.
    std::vector<FrameSeen> seen(int since)
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_waiting.empty(); });
        if (since >= int(m_seen.size()))
            return {};
        return {m_seen.begin() + since, m_seen.end()};
    }

private:
    void read()
    {
        if (m_readerCpu >= 0) {
            cpu_set_t cpus;
            CPU_ZERO(&cpus);
            CPU_SET(m_readerCpu, &cpus);
            if (sched_setaffinity(0, sizeof cpus, &cpus) != 0)
                say(QStringLiteral("  the reader cannot be pinned to processor %1")
                        .arg(m_readerCpu));
        }
        std::vector<char> chunk(1024 * 1024);
        QByteArray pending;
        QByteArray frame;
        qint64 frameLeft = 0;
        for (;;) {
            const ssize_t got = recv(m_fd, chunk.data(), chunk.size(), 0);
            if (got <= 0)
                return;
            const auto now = Clock::now();
            const char *at = chunk.data();
            const char *end = at + got;
            while (at < end) {
                if (frameLeft > 0) {
                    const qint64 taken = std::min<qint64>(frameLeft, end - at);
                    frame.append(at, taken);
                    at += taken;
                    if ((frameLeft -= taken) == 0)
                        finish(std::move(frame), now);
                    continue;
                }
                pending.append(*at++);
                if (pending.size() == ScreenFrame::headerSize &&
                    pending.startsWith(ScreenFrame::tag)) {
                    frameLeft = ScreenFrame::readLength(pending.constData());
                    pending.clear();
                    frame = QByteArray();
                    frame.reserve(frameLeft);
                } else if (pending.endsWith('\n')) {
                    if (pending == "SERVER_READY\n")
                        m_greeted.store(true);
                    pending.clear();
                }
            }
        }
    }

    void finish(QByteArray jpeg, Clock::time_point arrived)
    {
        m_frames.fetch_add(1);
        {
            std::lock_guard lock(m_mutex);
            m_waiting.push_back({std::move(jpeg), arrived});
        }
        m_wake.notify_all();
    }

    void decode()
    {
        // The phone's own work runs on the phone, not on the PC: here it stays below the
        // server's threads, so that the figures measure the server.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        tjhandle decoder = tjInitDecompress();
        std::vector<unsigned char> gray;
        for (;;) {
            std::pair<QByteArray, Clock::time_point> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_ending || !m_waiting.empty(); });
                if (m_waiting.empty())
                    break;
                job = std::move(m_waiting.front());
            }
            FrameSeen seen{job.second, job.first.size() + ScreenFrame::headerSize, -1};
            int width = 0;
            int height = 0;
            int subsampling = 0;
            int colours = 0;
            auto *bytes = reinterpret_cast<unsigned char *>(job.first.data());
            const auto size = static_cast<unsigned long>(job.first.size());
            if (tjDecompressHeader3(decoder, bytes, size, &width, &height, &subsampling,
                                    &colours) == 0) {
                const int w = TJSCALED(width, (tjscalingfactor{1, 4}));
                const int h = TJSCALED(height, (tjscalingfactor{1, 4}));
                gray.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
                if (tjDecompress2(decoder, bytes, size, gray.data(), w, 0, h, TJPF_GRAY, 0) == 0) {
                    const double scale = double(w) / 1920.0;
                    if (const auto value = readCounter(gray, w, h, scale)) {
                        if (const auto drawn = m_painter.drawnAt(*value)) {
                            const double age =
                                std::chrono::duration<double, std::milli>(job.second - *drawn)
                                    .count();
                            if (age >= 0 && age < 10000)
                                seen.ageMs = age;
                        }
                    }
                }
            }
            std::lock_guard lock(m_mutex);
            m_seen.push_back(seen);
            m_waiting.pop_front();
            m_wake.notify_all();
        }
        tjDestroy(decoder);
    }

    const CounterPainter &m_painter;
    int m_readerCpu = -1;
    int m_fd = -1;
    std::mutex m_sendMutex;
    std::thread m_reader;
    std::thread m_decoder;
    std::atomic<int> m_frames{0};
    std::atomic<bool> m_greeted{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<QByteArray, Clock::time_point>> m_waiting;
    std::vector<FrameSeen> m_seen;
    bool m_ending = false;
};

// The loopback device as a link of `mbit` Mbit/s (0 leaves it unshaped): a token bucket that
// holds up to 400 ms of bytes, like a Wi-Fi access point's queue. Loopback carries both
// directions through the one queue, so by default the phone's lines and acknowledgements wait in
// it behind the frames; `oneWay` shapes only what the server sends (source port 8080), as on a
// real link, where the phone's bytes do not queue behind the access point's.
bool shapeLoopback(int mbit, bool oneWay)
{
    const auto run = [](const QStringList &arguments, bool quiet = false) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("tc"), arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0) {
            if (quiet)
                return false;
            say(QStringLiteral("  tc %1: %2")
                    .arg(arguments.join(' '), QString::fromLocal8Bit(process.readAll()).trimmed()));
            return false;
        }
        return true;
    };
    run({"qdisc", "del", "dev", "lo", "root"}, true); // fails when nothing is there
    if (mbit <= 0)
        return true;
    const QStringList bucket{"tbf",     "rate", QStringLiteral("%1mbit").arg(mbit), "burst", "64kb",
                             "latency", "400ms"};
    if (!oneWay)
        return run(QStringList{"qdisc", "add", "dev", "lo", "root"} + bucket);
    const QString port = QString::number(ServerProcess::tcpPort);
    return run({"qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "10"}) &&
           run({"class", "add", "dev", "lo", "parent", "1:", "classid", "1:10", "htb", "rate",
                "10gbit", "quantum", "60000"}) &&
           run({"class", "add", "dev", "lo", "parent", "1:", "classid", "1:20", "htb", "rate",
                "10gbit", "quantum", "60000"}) &&
           run(QStringList{"qdisc", "add", "dev", "lo", "parent", "1:20", "handle", "20:"} +
               bucket) &&
           run({"filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32",
                "match", "ip", "sport", port, "0xffff", "flowid", "1:20"});
}

QString rateName(int mbit)
{
    return mbit > 0 ? QStringLiteral("%1 Mbit/s").arg(mbit) : QStringLiteral("unshaped");
}

struct StreamFigures
{
    double fps = 0;
    double mbits = 0;
    double frameBytes = 0;
    double ageP50 = 0;
    double ageP90 = 0;
    int unread = 0;
};

// Streams `profile` for `seconds` after a warm-up; the stream is stopped again after.
std::optional<StreamFigures> measureStream(Phone &phone, int profile, int seconds)
{
    phone.send("SCREEN:" + QByteArray::number(profile));
    phone.send("STREAM:START");
    const int started = phone.frames();
    if (!waitFor([&] { return phone.frames() >= started + 5; }, 20000))
        return std::nullopt;
    QThread::msleep(1500); // the link and the server's estimates settle
    const int from = phone.frames();
    const auto begin = Clock::now();
    QThread::msleep(static_cast<unsigned long>(seconds) * 1000);
    const auto end = Clock::now();
    phone.send("STREAM:STOP");
    // What was under way drains before the next phase.
    int last = -1;
    while (last != phone.frames()) {
        last = phone.frames();
        QThread::msleep(700);
    }
    StreamFigures figures;
    std::vector<double> ages;
    qint64 bytes = 0;
    int frames = 0;
    for (const FrameSeen &seen : phone.seen(from)) {
        if (seen.arrived > end)
            break;
        ++frames;
        bytes += seen.bytes;
        if (seen.ageMs >= 0)
            ages.push_back(seen.ageMs);
        else
            ++figures.unread;
    }
    const double span = std::chrono::duration<double>(end - begin).count();
    figures.fps = frames / span;
    figures.mbits = double(bytes) * 8 / span / 1e6;
    figures.frameBytes = frames > 0 ? double(bytes) / frames : 0;
    figures.ageP50 = percentile(ages, 50);
    figures.ageP90 = percentile(ages, 90);
    return figures;
}

QString latencyLine(const QString &what, const std::vector<double> &ms, int lost)
{
    return QStringLiteral("  %1: p50 %2 ms, p95 %3 ms, p99 %4 ms (%5 rounds, %6 lost)")
        .arg(what, -28)
        .arg(percentile(ms, 50), 0, 'f', 2)
        .arg(percentile(ms, 95), 0, 'f', 2)
        .arg(percentile(ms, 99), 0, 'f', 2)
        .arg(ms.size())
        .arg(lost);
}

// The loopback device is changed in place: only in a namespace of its own, where it is the only
// device, is that change nobody else's (the machine's own loopback would keep its MTU).
bool loopbackIsTheOnlyDevice()
{
    struct if_nameindex *devices = if_nameindex();
    if (!devices)
        return false;
    int count = 0;
    bool onlyLoopback = true;
    for (const struct if_nameindex *device = devices; device->if_index != 0; ++device) {
        ++count;
        onlyLoopback = onlyLoopback && std::strcmp(device->if_name, "lo") == 0;
    }
    if_freenameindex(devices);
    return count == 1 && onlyLoopback;
}

// Bursts of a paced socket sized as on a path whose round trip takes milliseconds: the
// namespace's own setting, gone with it.
bool smallBursts()
{
    QFile setting(QStringLiteral("/proc/sys/net/ipv4/tcp_tso_rtt_log"));
    return setting.open(QIODevice::WriteOnly) && setting.write("0\n") == 2;
}

int run(const QList<int> &rates, int seconds, bool oneWay, bool small, int readerCpu,
        const QString &fixtures, const QString &binary)
{
    const QSize size(1920, 1080);
    if (!loopbackIsTheOnlyDevice()) {
        say(QStringLiteral("error: this is not a network namespace of its own (devices other than "
                           "loopback are here); see the head of this program"));
        return 1;
    }
    QProcess mtu;
    mtu.start(QStringLiteral("ip"), {"link", "set", "lo", "mtu", "1500"});
    if (!mtu.waitForFinished(10000) || mtu.exitCode() != 0 || !shapeLoopback(0, oneWay)) {
        say(QStringLiteral("error: cannot set up the loopback device; run in a network namespace "
                           "of its own (see the head of this program)"));
        return 1;
    }
    if (small && !smallBursts()) {
        say(QStringLiteral("error: cannot size the bursts (net.ipv4.tcp_tso_rtt_log)"));
        return 1;
    }
    XvfbServer xvfb(size.width(), size.height());
    if (!xvfb.startAndExport()) {
        say(QStringLiteral("error: Xvfb did not start"));
        return 1;
    }
    if (!showOnRoot(desktopPicture(size, fixtures))) {
        say(QStringLiteral("error: no desktop picture of this size in %1").arg(fixtures));
        return 1;
    }
    CounterPainter painter(xvfb.displayName());
    if (!painter.start()) {
        say(QStringLiteral("error: cannot draw on the display"));
        return 1;
    }
    if (!ServerProcess::waitForFreePorts(60000)) {
        say(QStringLiteral("error: ports 8080/8888 stay taken"));
        return 1;
    }
    ServerProcess server(binary);
    server.setQuiet(true);
    if (!server.start() || !server.waitUntilAnswering(30000)) {
        say(QStringLiteral("error: the server did not come up"));
        return 1;
    }
    Phone phone(painter, readerCpu);
    if (!phone.connectTo(ServerProcess::tcpPort) ||
        !waitFor([&] { return phone.greeted(); }, 10000)) {
        say(QStringLiteral("error: no handshake with the server"));
        return 1;
    }
    say(QStringLiteral("screen 1920x1080 with the counter redrawn at 60 Hz, MTU 1500, tbf %1, "
                       "%2 s a phase")
            .arg(oneWay ? "on the server's bytes only" : "on both directions")
            .arg(seconds));
    if (small || readerCpu >= 0)
        say(QStringLiteral("%1%2")
                .arg(small ? QStringLiteral("bursts sized as on a round trip of milliseconds; ")
                           : QString())
                .arg(readerCpu >= 0 ? QStringLiteral("reader on processor %1").arg(readerCpu)
                                    : QString()));
    say(QStringLiteral("%1 %2 %3 %4 %5 %6   | link allows: %7 %8")
            .arg("link", -12)
            .arg("profile", -7)
            .arg("frames/s", 9)
            .arg("Mbit/s", 7)
            .arg("KB/frame", 9)
            .arg("age p50/p90 ms", 16)
            .arg("frames/s", 9)
            .arg("age ms", 7));

    // The unshaped link's age at each profile: a picture's own age, the grab and the encode.
    std::array<double, 2> unshapedAge{0, 0};
    for (const int mbit : rates) {
        if (!shapeLoopback(mbit, oneWay)) {
            say(QStringLiteral("error: cannot shape the loopback device at %1")
                    .arg(rateName(mbit)));
            return 1;
        }
        for (const int profile : {1, 0}) {
            const auto figures = measureStream(phone, profile, seconds);
            if (!figures) {
                say(QStringLiteral("error: no frames at %1").arg(rateName(mbit)));
                return 1;
            }
            if (mbit <= 0)
                unshapedAge[static_cast<std::size_t>(profile)] = figures->ageP50;
            const double profileFps = profile == 1 ? 60 : 30;
            double linkFps = profileFps;
            double linkAge = unshapedAge[static_cast<std::size_t>(profile)];
            if (mbit > 0 && figures->frameBytes > 0) {
                const double sendMs = figures->frameBytes * 8 / (mbit * 1e6) * 1000;
                linkFps = std::min(profileFps, 1000 / sendMs);
                linkAge += sendMs;
            }
            say(QStringLiteral("%1 %2 %3 %4 %5 %6   | %7 %8%9")
                    .arg(rateName(mbit), -12)
                    .arg(profile == 1 ? "high" : "low", -7)
                    .arg(figures->fps, 9, 'f', 1)
                    .arg(figures->mbits, 7, 'f', 1)
                    .arg(figures->frameBytes / 1000, 9, 'f', 0)
                    .arg(QStringLiteral("%1 / %2")
                             .arg(figures->ageP50, 0, 'f', 0)
                             .arg(figures->ageP90, 0, 'f', 0),
                         16)
                    .arg(linkFps, 9, 'f', 1)
                    .arg(linkAge, 7, 'f', 0)
                    .arg(figures->unread > 0
                             ? QStringLiteral("  (%1 frames unread)").arg(figures->unread)
                             : QString()));
        }
    }

    // Input while the high profile streams: a command must not wait behind frames.
    X11Display display;
    PointerWatcher watcher;
    if (!display.isOpen() || !watcher.isOpen()) {
        say(QStringLiteral("error: no pointer watcher"));
        return 1;
    }
    InputProbe probe([&phone](const QByteArray &line) { return phone.send(line); }, display,
                     watcher, size);
    say(QStringLiteral("input latency while streaming the high profile, line written until the "
                       "pointer is there:"));
    std::vector<int> probed{0};
    for (const int mbit : rates) {
        if (mbit > 0 && std::find(probed.begin(), probed.end(), mbit) == probed.end())
            probed.push_back(mbit);
    }
    for (const int mbit : probed) {
        shapeLoopback(mbit, oneWay);
        phone.send("SCREEN:1");
        phone.send("STREAM:START");
        QThread::msleep(1500);
        int lost = 0;
        const std::vector<double> latencies = probe.run(seconds * 1000 / 30, &lost);
        phone.send("STREAM:STOP");
        QThread::msleep(1000);
        say(latencyLine(rateName(mbit), latencies, lost));
    }
    shapeLoopback(0, oneWay);
    painter.stop();
    server.terminate();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({
        {"seconds", "Length of each phase.", "n", "8"},
        {"rates", "Link rates in Mbit/s, 0 for unshaped.", "list", "0,100,40,15"},
        {"one-way",
         "Shape only what the server sends, not the phone's lines and acknowledgements."},
        {"small-bursts", "Size a paced socket's bursts as on a round trip of milliseconds."},
        {"reader-cpu", "Pin the phone's reading thread to this processor.", "n", "-1"},
        {"fixtures", "Folder with the desktop pictures.", "folder",
         QStringLiteral(REMOTE_FIXTURES_DIR)},
        {"server", "The server to run (another build, to compare).", "program",
         QStringLiteral(REMOTE_SERVER_BINARY)},
    });
    parser.process(app);
    QList<int> rates;
    for (const QString &rate : parser.value("rates").split(','))
        rates.append(rate.toInt());
    return run(rates, std::max(2, parser.value("seconds").toInt()), parser.isSet("one-way"),
               parser.isSet("small-bursts"), parser.value("reader-cpu").toInt(),
               parser.value("fixtures"), parser.value("server"));
}
