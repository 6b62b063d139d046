// Figures for the web remote, from a real browser: the time from a touch dispatched in headless
// Chromium until the X server reports the pointer's move (on the touchpad with no stream, and on
// the screen view while it streams), and the frames per second the page draws at both profiles
// from a 1080p screen whose corner changes 60 times a second; over the WebSocket, and over the
// link by HTTPS requests that the page falls back to when its WebSocket cannot open.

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

#include <algorithm>
#include <cstdio>
#include <unistd.h>

// Xlib's macros last, after every Qt header.
#include "PointerProbe.h"

namespace {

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

QString fileUnder(const QString &root, const QString &name)
{
    QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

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
        watcher.forget();
        QElapsedTimer clock;
        clock.start();
        if (!touch(i)) {
            ++*lost;
            continue;
        }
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
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The fields after the command's closing parenthesis: state, ppid, pgrp, ... utime, stime.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12 && fields[2].toLongLong() == group)
            total +=
                (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / sysconf(_SC_CLK_TCK);
    }
    return total;
}

struct Rate
{
    double fps;
    double serverCpu;  // ms a second
    double browserCpu; // ms a second
};

Rate framesPerSecond(HeadlessBrowser &browser, const ServerProcess &server, int ms)
{
    const int before = browser.evaluate(QStringLiteral("window.remoteStats.framesDrawn")).toInt();
    const qint64 server0 = ProcessStatus::cpuTimeMs(server.pid());
    const qint64 browser0 = groupCpuMs(browser.processId());
    QElapsedTimer clock;
    clock.start();
    HeadlessBrowser::pause(ms);
    const int after = browser.evaluate(QStringLiteral("window.remoteStats.framesDrawn")).toInt();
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
