// Figures for the web remote, from a real browser: the time from a touch dispatched in headless
// Chromium until the X server reports the pointer's move (on the touchpad with no stream, and on
// the screen view while it streams), and the frames per second the page draws at both profiles
// from a 1080p screen whose corner changes 60 times a second; over the WebSocket, and over the
// link by HTTPS requests that the page falls back to when its WebSocket cannot open.
// Then, for each codec the page can take (H.264 through WebCodecs; JPEG, the page made to lack
// WebCodecs), at the high profile, unshaped and with the loopback shaped to 40 and 15 Mbit/s
// (a token bucket, MTU 1500, so it runs in a network namespace of its own): frames decoded and
// drawn a second in the page beside the browser's own decode-and-draw ceiling for that codec,
// Mbit/s on the link, frame age (a counter drawn on the screen 60 times a second, read from the
// page's canvas at each display refresh, so up to one refresh late) and the server's CPU per
// frame; and the frame rate while the picture is tapped 8 and 15 times a second.

#include "BenchOutput.h"
#include "DesktopPicture.h"
#include "HeadlessBrowser.h"
#include "ProcessStatus.h"
#include "ScreenAnimator.h"
#include "ServerProcess.h"
#include "WebSocketBlocker.h"
#include "X11Display.h"
#include "XvfbServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QUrl>

#include <QJsonArray>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

// Xlib's macros last, after every Qt header.
#include "PointerProbe.h"

namespace {

// Percentiles of an empty list come back as 0 from `percentile`, and the maximum needs its own
// guard because `max_element` then returns the end iterator, which must not be read. A phase that
// lost each of its rounds therefore prints zeros beside its lost count. The negative width pads
// the label on the right, so that the figures line up.
QString latencyLine(const QString &what, const std::vector<double> &ms, int lost)
{
    return QStringLiteral("  %1: p50 %2 ms, p99 %3 ms, max %4 ms (%5 rounds, %6 lost)")
        .arg(what, -34)
        .arg(percentile(ms, 50), 0, 'f', 1)
        .arg(percentile(ms, 99), 0, 'f', 1)
        .arg(ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), 0, 'f', 1)
        .arg(ms.size())
        .arg(lost);
}

// Searches all folders below `root` and takes the first match in directory order. With no match
// the result is an empty string, which callers notice when opening that file fails.
QString fileUnder(const QString &root, const QString &name)
{
    QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// Measured in the page's CSS pixels relative to the viewport, the same coordinates the touches are
// given in. The selector goes between single quotes in the script, so it must contain none itself.
QPointF centreOf(HeadlessBrowser &browser, const QString &selector)
{
    const QJsonObject box =
        browser
            .evaluate(QStringLiteral("(() => { const r = document.querySelector('%1')"
                                     ".getBoundingClientRect(); return {x: r.x + r.width / 2, "
                                     "y: r.y + r.height / 2}; })()")
                          .arg(selector))
            .toObject();
    return {box.value(QStringLiteral("x")).toDouble(), box.value(QStringLiteral("y")).toDouble()};
}

// Times `rounds` touches: `touch(i)` dispatches one, then the X server must report a motion.
// `prepare(i)` runs first, untimed (a finger put down, say).
std::vector<double> timeTouches(int rounds, int *lost, PointerWatcher &watcher, int gapMs,
                                const std::function<bool(int)> &touch,
                                const std::function<void(int)> &prepare = {})
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        HeadlessBrowser::pause(gapMs);
        if (prepare)
            prepare(i);
        // Emptied after `prepare` and right before the clock starts, so that motion left from the
        // pause or from the finger put down isn't taken for this round's answer.
        watcher.forget();
        QElapsedTimer clock;
        clock.start();
        if (!touch(i)) {
            ++*lost;
            continue;
        }
        // The clock started before the touch was dispatched, so the 2000 ms limit and the figure
        // both include the dispatch. An arrival at 3,400,000 ns is stored as 3.4 ms; -1 counts as
        // lost, so the samples and the losses together make up `rounds`.
        const qint64 arrived = watcher.nextMotion(clock, 2000);
        if (arrived >= 0)
            ms.push_back(double(arrived) / 1e6);
        else
            ++*lost;
    }
    return ms;
}

// CPU time of every process in a process group (the browser's), in ms.
qint64 groupCpuMs(qint64 group)
{
    qint64 total = 0;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QFile stat(it.next() + QStringLiteral("/stat"));
        // Folders in /proc that aren't processes have no such file to read, and a process may end
        // between the listing and the opening; both are passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The fields after the command's closing parenthesis: state, ppid, pgrp, ... utime, stime.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Times are in clock ticks: at 100 ticks a second, 250 ticks become 2500 ms.
        if (fields.size() > 12 && fields[2].toLongLong() == group)
            total +=
                (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / sysconf(_SC_CLK_TCK);
    }
    return total;
}

// Averages over one measured window. With several threads at work a CPU figure can exceed 1000 ms
// a second.
struct Rate
{
    double fps;
    double serverCpu;  // ms a second
    double browserCpu; // ms a second
};

// Takes the difference of running totals at both ends of a pause, so the page must already be
// streaming. `groupCpuMs` is given the browser's process id as a group id, which relies on the
// browser leading its own process group.
Rate framesPerSecond(HeadlessBrowser &browser, const ServerProcess &server, int ms)
{
    const int before = browser.evaluate(QStringLiteral("window.remoteStats.framesDrawn")).toInt();
    const qint64 server0 = ProcessStatus::cpuTimeMs(server.pid());
    const qint64 browser0 = groupCpuMs(browser.processId());
    QElapsedTimer clock;
    clock.start();
    HeadlessBrowser::pause(ms);
    const int after = browser.evaluate(QStringLiteral("window.remoteStats.framesDrawn")).toInt();
    // Divides by the time that really passed, since the pause and the page's answer can take
    // longer than asked: 363 frames in 6.05 s are 60 a second, not 60.5.
    const double seconds = double(clock.elapsed()) / 1000.0;
    return {(after - before) / seconds,
            double(ProcessStatus::cpuTimeMs(server.pid()) - server0) / seconds,
            double(groupCpuMs(browser.processId()) - browser0) / seconds};
}

QString rateLine(const QString &what, const Rate &rate)
{
    return QStringLiteral("  %1 %2 frames per second (CPU a second: server %3 ms, browser %4 ms)")
        .arg(what, -26)
        .arg(rate.fps, 0, 'f', 1)
        .arg(rate.serverCpu, 0, 'f', 0)
        .arg(rate.browserCpu, 0, 'f', 0);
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
// one request, and keeps when each value was on the screen, in milliseconds of the wall clock
// (which the page's clock reads too).
class CounterPainter
{
public:
    ~CounterPainter() { stop(); }

    bool start()
    {
        m_display = XOpenDisplay(nullptr);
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
    // When `value` was drawn last, -1 if never.
    double drawnAtMs(int value) const
    {
        std::lock_guard lock(m_mutex);
        return m_drawn[static_cast<std::size_t>(value & Counter::mask)];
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
        auto next = std::chrono::steady_clock::now();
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
            const double now = double(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()) /
                               1000.0;
            {
                std::lock_guard lock(m_mutex);
                m_drawn[static_cast<std::size_t>(value & Counter::mask)] = now;
            }
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
        XFreeGC(m_display, gc);
        XFreePixmap(m_display, pixmap);
    }

    Display *m_display = nullptr;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::array<double, Counter::mask + 1> m_drawn = [] {
        std::array<double, Counter::mask + 1> drawn{};
        drawn.fill(-1);
        return drawn;
    }();
};

// Run in the page before its own script: counts the bytes and messages of the screen stream,
// keeps two seconds of H.264 frames from a key frame on when asked (for the browser's ceiling),
// and reads the counter off the page's canvas at each display refresh, with the wall-clock time
// a new value first showed.
QString pageProbe()
{
    return QStringLiteral(R"(
(() => {
  const probe = window.benchProbe = { bytes: 0, messages: 0, keep: null, seen: [], last: -1 };
  const Native = window.WebSocket;
  function Probed(...args) {
    const ws = new Native(...args);
    probe.ws = ws;
    ws.addEventListener('message', (ev) => {
      if (typeof ev.data === 'string') return;
      probe.bytes += ev.data.byteLength;
      probe.messages += 1;
      if (probe.keep && probe.keep.length < 120) {
        const b = new Uint8Array(ev.data, 0, 5);
        const video = b[0] === 0x48 && b[1] === 0x32 && b[2] === 0x36 && b[3] === 0x34;
        if (video && (probe.keep.length > 0 || (b[4] & 1))) probe.keep.push(ev.data.slice(0));
      }
    });
    return ws;
  }
  Probed.prototype = Native.prototype;
  for (const k of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) Probed[k] = Native[k];
  window.WebSocket = Probed;
  const read = () => {
    requestAnimationFrame(read);
    const c = document.getElementById('screen');
    if (!c || !c.width || c.width < 400) return;
    const scale = c.width / 1920;
    const y = Math.floor((%1 + %2 / 2) * scale);
    let row;
    try { row = c.getContext('2d').getImageData(0, y, c.width, 1).data; } catch (e) { return; }
    let value = 0;
    for (let i = 0; i < %3; ++i) {
      const x = Math.floor((%4 + (i + 0.5) * %2) * scale);
      const white = (row[x * 4] + row[x * 4 + 1] + row[x * 4 + 2]) / 3 > 128;
      if (i === 0 && !white) return;
      if (i === %3 - 1) { if (white) return; }
      else if (i > 0 && white) value |= 1 << (i - 1);
    }
    if (value !== probe.last) {
      probe.last = value;
      if (probe.seen.length < 20000) probe.seen.push([value, performance.timeOrigin + performance.now()]);
    }
  };
  requestAnimationFrame(read);
})();
)")
        .arg(Counter::top)
        .arg(Counter::square)
        .arg(Counter::squares)
        .arg(Counter::left);
}

// The loopback as a link of `mbit` Mbit/s both ways (0: unshaped), with an Ethernet's MTU, as a
// Wi-Fi access point's queue of 400 ms; false where the namespace lets no one shape it.
bool shapeLoopback(int mbit)
{
    const auto run = [](const QStringList &program) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program.front(), program.mid(1));
        return process.waitForFinished(10000) && process.exitCode() == 0;
    };
    run({"tc", "qdisc", "del", "dev", "lo", "root"});
    if (!run({"ip", "link", "set", "lo", "mtu", "1500"}))
        return false;
    if (mbit <= 0)
        return true;
    return run({"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate",
                QStringLiteral("%1mbit").arg(mbit), "burst", "64kb", "latency", "400ms"});
}

struct CodecFigures
{
    double drawn = 0;   // a second
    double decoded = 0; // a second
    double mbit = 0;
    double ageP50 = -1;
    double ageP90 = -1;
    double serverCpuPerFrame = 0; // ms
};

// The page's stream over `ms`: frames drawn and received, bytes, ages and the server's CPU.
CodecFigures measureStream(HeadlessBrowser &browser, const ServerProcess &server,
                           const CounterPainter &counter, int ms,
                           const std::function<void()> &during = {})
{
    const auto snapshot = [&] {
        return browser
            .evaluate(QStringLiteral("({drawn: window.remoteStats.framesDrawn, "
                                     "messages: window.benchProbe.messages, "
                                     "bytes: window.benchProbe.bytes})"))
            .toObject();
    };
    browser.evaluate(QStringLiteral("window.benchProbe.seen = []"));
    const QJsonObject before = snapshot();
    const qint64 cpu0 = ProcessStatus::cpuTimeMs(server.pid());
    QElapsedTimer clock;
    clock.start();
    QTimer tapping;
    if (during) {
        tapping.callOnTimeout(during);
        tapping.start(0);
    }
    while (clock.elapsed() < ms)
        HeadlessBrowser::pause(20);
    tapping.stop();
    const QJsonObject after = snapshot();
    const double seconds = double(clock.elapsed()) / 1000.0;
    const qint64 cpu = ProcessStatus::cpuTimeMs(server.pid()) - cpu0;
    CodecFigures figures;
    const auto delta = [&](const char *key) {
        return after.value(QLatin1String(key)).toDouble() -
               before.value(QLatin1String(key)).toDouble();
    };
    figures.drawn = delta("drawn") / seconds;
    figures.decoded = delta("messages") / seconds;
    figures.mbit = delta("bytes") * 8 / seconds / 1e6;
    figures.serverCpuPerFrame = delta("messages") > 0 ? double(cpu) / delta("messages") : 0;
    std::vector<double> ages;
    const QJsonArray seen = browser.evaluate(QStringLiteral("window.benchProbe.seen")).toArray();
    for (const QJsonValue &entry : seen) {
        const QJsonArray pair = entry.toArray();
        const double drawnAt = counter.drawnAtMs(pair.at(0).toInt());
        const double age = pair.at(1).toDouble() - drawnAt;
        if (drawnAt > 0 && age >= 0 && age < 10000)
            ages.push_back(age);
    }
    if (!ages.empty()) {
        figures.ageP50 = percentile(ages, 50);
        figures.ageP90 = percentile(ages, 90);
    }
    return figures;
}

// The browser's own ceiling for the codec: the frames it was sent (H.264: two seconds from a
// key frame; JPEG: the picture it shows, as a JPEG) decoded and drawn over and over, no link.
double browserCeiling(HeadlessBrowser &browser, bool video)
{
    if (!video)
        return browser
            .evaluate(QStringLiteral(
                "(async () => {"
                " const source = document.querySelector('#screen');"
                " const jpeg = await new Promise(r => source.toBlob(r, 'image/jpeg', 0.8));"
                " const c = document.createElement('canvas');"
                " c.width = source.width; c.height = source.height;"
                " const ctx = c.getContext('2d', {alpha: false});"
                " let n = 0; const t0 = performance.now();"
                " while (performance.now() - t0 < 3000) {"
                "  const b = await createImageBitmap(jpeg); ctx.drawImage(b, 0, 0); b.close(); ++n;"
                " }"
                " return n / ((performance.now() - t0) / 1000); })()"))
            .toDouble();
    browser.evaluate(QStringLiteral("window.benchProbe.keep = []"));
    // A key frame to start from, as a page asks after a decoding error.
    browser.evaluate(QStringLiteral("window.benchProbe.ws.send('VIDEO:KEY')"));
    QElapsedTimer clock;
    clock.start();
    while (browser.evaluate(QStringLiteral("window.benchProbe.keep.length")).toInt() < 120 &&
           clock.elapsed() < 10000)
        HeadlessBrowser::pause(50);
    return browser
        .evaluate(QStringLiteral(
            "(async () => {"
            " const frames = window.benchProbe.keep; window.benchProbe.keep = null;"
            " if (frames.length < 2) return 0;"
            " const c = document.createElement('canvas'); c.width = 1920; c.height = 1080;"
            " const ctx = c.getContext('2d', {alpha: false});"
            " let n = 0;"
            " const decoder = new VideoDecoder({output: f => { ctx.drawImage(f, 0, 0); f.close(); "
            "++n; },"
            "   error: () => {}});"
            " decoder.configure({codec: window.remoteStats.videoCodec, optimizeForLatency: true});"
            " const t0 = performance.now();"
            " while (performance.now() - t0 < 3000) {"
            "  frames.forEach((d, i) => {"
            "   const h = new DataView(d, 0, 20);"
            "   decoder.decode(new EncodedVideoChunk({type: (h.getUint8(4) & 1) ? 'key' : 'delta',"
            "     timestamp: i, data: new Uint8Array(d, 20)}));"
            "  });"
            "  await decoder.flush();"
            " }"
            " const rate = n / ((performance.now() - t0) / 1000); decoder.close(); return rate; "
            "})()"))
        .toDouble();
}

QString codecLine(const QString &what, const CodecFigures &f)
{
    return QStringLiteral("    %1 drawn %2/s, received %3/s, %4 Mbit/s, frame age p50 %5 ms p90 "
                          "%6 ms, server CPU %7 ms a frame")
        .arg(what, -22)
        .arg(f.drawn, 5, 'f', 1)
        .arg(f.decoded, 5, 'f', 1)
        .arg(f.mbit, 5, 'f', 1)
        .arg(f.ageP50, 0, 'f', 0)
        .arg(f.ageP90, 0, 'f', 0)
        .arg(f.serverCpuPerFrame, 0, 'f', 2);
}

// Each codec in turn at the high profile: the page opened anew (without WebCodecs for JPEG).
void runCodecs(HeadlessBrowser &browser, const ServerProcess &server, PointerWatcher &watcher,
               const QString &secret, int seconds)
{
    CounterPainter counter;
    if (!counter.start()) {
        say(QStringLiteral("codecs: no X connection for the counter"));
        return;
    }
    const bool shaping = shapeLoopback(0);
    if (!shaping)
        say(QStringLiteral("codecs: the loopback cannot be shaped here (run in a network "
                           "namespace of its own); unshaped rows only"));
    say(QStringLiteral("each codec at the high profile (1920x1080, 60 a second), screen corner "
                       "and counter changing 60 times a second:"));
    for (const bool video : {true, false}) {
        QString hiding;
        const QJsonObject probe =
            browser.call(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
                         {{QStringLiteral("source"), pageProbe()}});
        if (!video)
            hiding = browser
                         .call(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
                               {{QStringLiteral("source"),
                                 QStringLiteral("delete window.VideoDecoder;")}})
                         .value(QStringLiteral("identifier"))
                         .toString();
        shapeLoopback(0);
        browser.navigate(QUrl(QStringLiteral("about:blank")));
        if (!browser.navigate(QUrl(QStringLiteral("https://127.0.0.1:8443/#") + secret)) ||
            !browser.waitFor(QStringLiteral("window.remoteStats.ready"), 15000)) {
            say(QStringLiteral("codecs: the page did not connect"));
            return;
        }
        browser.tap(centreOf(browser, QStringLiteral("#tab-screen")));
        browser.waitFor(QStringLiteral("window.remoteStats.framesDrawn >= 5"), 20000);
        browser.tap(centreOf(browser, QStringLiteral("#hd")));
        browser.waitFor(QStringLiteral("window.remoteStats.lastFrameWidth === 1920 && "
                                       "window.remoteStats.framesDrawn >= 30"),
                        20000);
        const QString kind =
            browser.evaluate(QStringLiteral("window.remoteStats.lastFrameKind")).toString();
        say(QStringLiteral("  %1 (%2):")
                .arg(video ? QStringLiteral("H.264") : QStringLiteral("JPEG"),
                     kind +
                         (video ? QStringLiteral(", ") +
                                      browser
                                          .evaluate(QStringLiteral("window.remoteStats.videoCodec"))
                                          .toString()
                                : QString())));
        const QPointF picture = centreOf(browser, QStringLiteral("#screen"));
        // The bar under the picture, right of its buttons: a touch there sends nothing.
        const QJsonObject barBox =
            browser
                .evaluate(QStringLiteral("(() => { const r = document.querySelector('.screen-bar')"
                                         ".getBoundingClientRect(); return {x: r.right - 12, "
                                         "y: r.y + r.height / 2}; })()"))
                .toObject();
        const QPointF bar(barBox.value(QStringLiteral("x")).toDouble(),
                          barBox.value(QStringLiteral("y")).toDouble());
        int tapsDone = 0;
        const auto tapper = [&](int perSecond, QPointF at) {
            auto started = std::make_shared<QElapsedTimer>();
            started->start();
            return [&browser, at, perSecond, started, &tapsDone] {
                if (started->elapsed() * perSecond < tapsDone * 1000LL)
                    return;
                // Taps well apart, never two at one place (no double taps).
                browser.tap(at + QPointF((tapsDone % 5) * 4 - 8, (tapsDone % 3) * 3 - 3));
                ++tapsDone;
            };
        };
        {
            // Input while this codec streams: each tap on the picture timed from its finger's
            // lifting until the X server moved the pointer.
            int lost = 0;
            const auto tapAt = [&](int i) {
                return picture + QPointF((i % 5) * 20 - 40, (i % 3) * 20 - 20);
            };
            const auto ms = timeTouches(
                seconds * 1000 / 120, &lost, watcher, 400,
                [&](int) { return browser.touch(HeadlessBrowser::TouchType::End, {}); },
                [&](int i) { browser.touch(HeadlessBrowser::TouchType::Start, {tapAt(i)}); });
            say(latencyLine(QStringLiteral("  screen view tap (lift), unshaped"), ms, lost));
        }
        for (const int mbit : {0, 40, 15}) {
            if (mbit > 0 && (!shaping || !shapeLoopback(mbit)))
                continue;
            HeadlessBrowser::pause(1500);
            const QString link =
                mbit ? QStringLiteral("%1 Mbit/s").arg(mbit) : QStringLiteral("unshaped");
            say(codecLine(link + ':', measureStream(browser, server, counter, seconds * 1000)));
            if (mbit == 15)
                continue;
            for (const int taps : {8, 15}) {
                tapsDone = 0;
                say(codecLine(link + QStringLiteral(", %1 taps/s:").arg(taps),
                              measureStream(browser, server, counter, seconds * 1000,
                                            tapper(taps, picture))));
                if (mbit != 0)
                    continue;
                tapsDone = 0;
                say(codecLine(
                    link + QStringLiteral(", %1 on the bar:").arg(taps),
                    measureStream(browser, server, counter, seconds * 1000, tapper(taps, bar))));
            }
        }
        shapeLoopback(0);
        HeadlessBrowser::pause(1000);
        say(QStringLiteral("    the browser alone, decoding and drawing this codec's frames in a "
                           "loop: %1 a second")
                .arg(browserCeiling(browser, video), 0, 'f', 1));
        browser.call(QStringLiteral("Page.removeScriptToEvaluateOnNewDocument"),
                     {{QStringLiteral("identifier"), probe.value(QStringLiteral("identifier"))}});
        if (!hiding.isEmpty())
            browser.call(QStringLiteral("Page.removeScriptToEvaluateOnNewDocument"),
                         {{QStringLiteral("identifier"), hiding}});
    }
    counter.stop();
}

struct Figures
{
    std::vector<double> padMs;
    int lostPad = 0;
    std::vector<double> viewMs;
    int lostView = 0;
    Rate low{};
    Rate high{};
    int width = 0;
};

// The page connected, on its touchpad: touches timed there, then on the screen view at both
// profiles, with the frames counted.
Figures measure(HeadlessBrowser &browser, const ServerProcess &server, PointerWatcher &watcher,
                int seconds)
{
    Figures f;
    const int rounds = seconds * 1000 / 60;
    // Touchpad: one finger down, then moves back and forth.
    const QPointF pad = centreOf(browser, QStringLiteral("#pad"));
    browser.touch(HeadlessBrowser::TouchType::Start, {pad});
    f.padMs = timeTouches(rounds, &f.lostPad, watcher, 40, [&](int i) {
        return browser.touch(HeadlessBrowser::TouchType::Move,
                             {pad + QPointF(i % 2 ? -12 : 12, 0)});
    });
    browser.touch(HeadlessBrowser::TouchType::End, {});

    // Screen view: the stream runs; each tap moves the pointer to where it lands, and clicks.
    browser.tap(centreOf(browser, QStringLiteral("#tab-screen")));
    browser.waitFor(QStringLiteral("window.remoteStats.framesDrawn >= 5"), 20000);
    f.low = framesPerSecond(browser, server, seconds * 1000);
    const QPointF picture = centreOf(browser, QStringLiteral("#screen"));
    // Taps well apart, so that no two make a double tap; each timed from its finger's lifting,
    // when the page acts on it.
    const auto tapPoint = [&](int i) {
        return picture + QPointF((i % 5) * 20 - 40, (i % 3) * 20 - 20);
    };
    f.viewMs = timeTouches(
        rounds / 2, &f.lostView, watcher, 400,
        [&](int) { return browser.touch(HeadlessBrowser::TouchType::End, {}); },
        [&](int i) { browser.touch(HeadlessBrowser::TouchType::Start, {tapPoint(i)}); });
    browser.tap(centreOf(browser, QStringLiteral("#hd")));
    HeadlessBrowser::pause(1000);
    f.high = framesPerSecond(browser, server, seconds * 1000);
    f.width = browser.evaluate(QStringLiteral("window.remoteStats.lastFrameWidth")).toInt();
    return f;
}

int run(int seconds, const QString &fixtures, const QStringList &transports)
{
    const QSize size(1920, 1080);
    XvfbServer xvfb(size.width(), size.height());
    if (!xvfb.startAndExport() || !showOnRoot(desktopPicture(size, fixtures))) {
        say(QStringLiteral("error: no Xvfb or no desktop picture in %1").arg(fixtures));
        return 1;
    }
    if (!ServerProcess::waitForFreePorts(60000)) {
        say(QStringLiteral("error: ports 8080/8888 stay taken"));
        return 1;
    }
    ServerProcess server(QStringLiteral(REMOTE_SERVER_BINARY));
    server.setQuiet(true);
    if (!server.start()) {
        say(QStringLiteral("error: the server did not start"));
        return 1;
    }
    QElapsedTimer wait;
    wait.start();
    while (!server.log().contains("Browser control listening on") && wait.elapsed() < 30000)
        HeadlessBrowser::pause(50);
    QFile secretFile(fileUnder(server.home(), QStringLiteral("pairing-secret")));
    const auto certificates =
        QSslCertificate::fromPath(fileUnder(server.home(), QStringLiteral("certificate.pem")));
    if (!secretFile.open(QIODevice::ReadOnly) || certificates.size() != 1) {
        say(QStringLiteral("error: the browser transport did not start"));
        return 1;
    }
    const QString secret = QString::fromLatin1(secretFile.readAll().trimmed());

    HeadlessBrowser browser;
    QString error;
    if (!browser.start(&error, {QStringLiteral("--ignore-certificate-errors-spki-list=") +
                                HeadlessBrowser::spkiPin(certificates.front())}) ||
        !browser.setMobileViewport(390, 844, 2) ||
        !browser.navigate(QUrl(QStringLiteral("https://127.0.0.1:8443/#") + secret)) ||
        !browser.waitFor(QStringLiteral("window.remoteStats.ready"), 15000)) {
        say(QStringLiteral("error: the page did not connect: %1 %2")
                .arg(error, browser.lastError()));
        return 1;
    }
    X11Display display;
    PointerWatcher watcher;
    if (!display.isOpen() || !watcher.isOpen()) {
        say(QStringLiteral("error: no X connection"));
        return 1;
    }
    QProcess animator;
    animator.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--animate")});
    animator.waitForStarted(5000);
    say(QStringLiteral("bench_browser: Chromium headless at 390x844 (dpr 2), screen 1920x1080, "
                       "server pid %1")
            .arg(server.pid()));

    std::vector<std::pair<QString, Figures>> results;
    WebSocketBlocker blocker(browser);
    for (const QString &transport : transports) {
        if (transport == QLatin1String("HTTPS") ? !blocker.block() : !blocker.unblock())
            say(QStringLiteral("error: the page's WebSocket could not be set up"));
        // The link before goes with its page, and the place is free again.
        browser.navigate(QUrl(QStringLiteral("about:blank")));
        HeadlessBrowser::pause(1000);
        if (!browser.navigate(QUrl(QStringLiteral("https://127.0.0.1:8443/#") + secret)) ||
            !browser.waitFor(QStringLiteral("window.remoteStats.ready"), 15000) ||
            browser.evaluate(QStringLiteral("window.remoteStats.transport")).toString() !=
                transport) {
            say(QStringLiteral("error: the page did not connect by %1").arg(transport));
            return 1;
        }
        results.emplace_back(transport, measure(browser, server, watcher, seconds));
    }
    // The browser's own ceiling: the picture it shows, as a JPEG of the same quality, decoded and
    // drawn over and over with no link at all.
    const double ceiling =
        browser
            .evaluate(QStringLiteral(
                "(async () => {"
                " const source = document.querySelector('#screen');"
                " const jpeg = await new Promise(r => source.toBlob(r, 'image/jpeg', 0.8));"
                " const c = document.createElement('canvas');"
                " c.width = source.width; c.height = source.height;"
                " const ctx = c.getContext('2d', {alpha: false});"
                " let n = 0; const t0 = performance.now();"
                " while (performance.now() - t0 < 3000) {"
                "  const b = await createImageBitmap(jpeg); ctx.drawImage(b, 0, 0); b.close(); ++n;"
                " }"
                " return n / ((performance.now() - t0) / 1000); })()"))
            .toDouble();

    for (const auto &[transport, f] : results) {
        say(QStringLiteral("over %1:").arg(transport));
        say(QStringLiteral(
            " touch dispatched in the browser until the X server moved the pointer:"));
        say(latencyLine(QStringLiteral("touchpad move, no stream"), f.padMs, f.lostPad));
        say(latencyLine(QStringLiteral("screen view tap (lift), stream running"), f.viewMs,
                        f.lostView));
        say(QStringLiteral(" frames drawn in the page, screen corner changing 60 times a second:"));
        say(rateLine(QStringLiteral("low profile (960x540):"), f.low));
        say(rateLine(QStringLiteral("high profile (%1 wide):").arg(f.width), f.high));
    }
    say(QStringLiteral("  the browser alone, decoding and drawing that picture in a loop: %1 per "
                       "second")
            .arg(ceiling, 0, 'f', 1));
    // The codecs' figures are read from the page's WebSocket.
    if (!blocker.unblock())
        say(QStringLiteral("error: the page's WebSocket could not be set up"));
    runCodecs(browser, server, watcher, secret, seconds);
    animator.terminate();
    animator.waitForFinished(3000);
    browser.stop();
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
        {"seconds", "Length of each phase.", "n", "6"},
        {"fixtures", "Folder with the desktop pictures.", "folder",
         QStringLiteral(REMOTE_FIXTURES_DIR)},
        {"link", "websocket, https, or both (one after the other).", "way", "both"},
    });
    parser.process(app);
    const QString way = parser.value("link").toLower();
    QStringList transports;
    if (way != QLatin1String("https"))
        transports << QStringLiteral("WebSocket");
    if (way != QLatin1String("websocket"))
        transports << QStringLiteral("HTTPS");
    return run(std::max(2, parser.value("seconds").toInt()), parser.value("fixtures"), transports);
}
