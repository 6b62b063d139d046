// What one stream frame costs, on realistic desktop pictures painted onto a private Xvfb screen
// of the same size, beside libjpeg-turbo encoding the same picture alone.
//
//   bench_stream [fixtures folder] [rounds]
//        (default: the fixtures folder the build was configured with, 3 rounds)
//
// Last, the tick for one 1920x1080 monitor of a 3840x1080 desktop of two, beside a 1920x1080
// desktop of one monitor.
//
// Each row is measured in rounds, the reference and the stream's own figures one after the
// other in every round, so that a machine busy with other work slows both alike; the figures
// are the medians over the rounds.

#include "FrameEncoder.h"
#include "FramePipeline.h"
#include "PlatformScreenGrabber.h"
#include "QtFrameEncoder.h"
#include "RandrMonitors.h"
#include "RootPainter.h"
#include "ScreenFrameSource.h"
#include "ScreenSelection.h"
#include "StreamGeometry.h"
#include "WorkerPriority.h"
#include "X11ScreenCapture.h"
#include "X11ScreenGrabber.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <turbojpeg.h>
#include <vector>

#include <X11/Xlib.h>

namespace {

double millis(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// Runs `work` on a thread at the stream workers' priority, so that the reference and the
// stream's own steps compete alike with whatever else the machine runs.
template <typename Work> auto atWorkerPriority(Work &&work)
{
    decltype(work()) result{};
    std::thread thread([&] {
        lowerCurrentThreadPriority();
        result = work();
    });
    thread.join();
    return result;
}

template <typename Step> double medianOf(int iterations, Step &&step)
{
    for (int i = 0; i < 3; ++i)
        step();
    std::vector<double> samples;
    for (int i = 0; i < iterations; ++i) {
        const auto start = std::chrono::steady_clock::now();
        step();
        samples.push_back(millis(start, std::chrono::steady_clock::now()));
    }
    return median(std::move(samples));
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// The processor time another process has used (the X server's, whose copying is part of every
// frame's cost), from the scheduler's own count; negative where it cannot be read.
double otherProcessCpuMs(pid_t pid)
{
    std::FILE *file = std::fopen(QStringLiteral("/proc/%1/schedstat").arg(pid).toLatin1(), "r");
    if (!file)
        return -1;
    unsigned long long runNs = 0;
    const bool read = std::fscanf(file, "%llu", &runNs) == 1;
    std::fclose(file);
    return read ? double(runNs) / 1e6 : -1;
}

// Share of pixels whose colour differs between the picture and what the root window shows.
double mismatchShare(const QImage &picture, const X11ScreenCapture::Pixels &shown)
{
    qint64 differing = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const auto *a = reinterpret_cast<const quint32 *>(picture.constScanLine(y));
        const auto *b = reinterpret_cast<const quint32 *>(shown.data + y * shown.bytesPerLine);
        for (int x = 0; x < picture.width(); ++x)
            differing += ((a[x] ^ b[x]) & 0xffffff) != 0;
    }
    return double(differing) / (double(picture.width()) * picture.height());
}

// A window's worth of the screen (a quarter of its width and height, in the middle) drawn again
// before each frame, as a program redrawing its window does: the area's pixels moved one column
// to the side and back, so that the picture keeps its detail, and with it its cost to encode.
// Small enough that the X server's drawing, which the figure includes, stays a small part of it.
class WindowRedraw
{
public:
    WindowRedraw(const std::string &displayName, QSize screen)
        : m_display(XOpenDisplay(displayName.c_str())),
          m_area(screen.width() * 3 / 8, screen.height() * 3 / 8, screen.width() / 4,
                 screen.height() / 4)
    {
        if (m_display)
            m_gc = XCreateGC(m_display, DefaultRootWindow(m_display), 0, nullptr);
    }
    ~WindowRedraw()
    {
        if (m_display) {
            XFreeGC(m_display, m_gc);
            XCloseDisplay(m_display);
        }
    }
    WindowRedraw(const WindowRedraw &) = delete;
    WindowRedraw &operator=(const WindowRedraw &) = delete;

    bool isOpen() const { return m_display != nullptr; }
    QRect area() const { return m_area; }

    void operator()()
    {
        const Window root = DefaultRootWindow(m_display);
        XCopyArea(m_display, root, root, m_gc, m_area.x() + m_shift, m_area.y(),
                  static_cast<unsigned>(m_area.width()), static_cast<unsigned>(m_area.height()),
                  m_area.x(), m_area.y());
        m_shift = -m_shift;
        // Drawn before the frame is asked for, as a window drawn before the tick would be.
        XSync(m_display, False);
    }

private:
    Display *m_display;
    GC m_gc = nullptr;
    QRect m_area;
    int m_shift = 1;
};

// Frames made on one thread as the stream asks for them, once a tick at the profile's rate, the
// thread asleep in between: what a frame takes when its steps start cold (caches, the processor's
// clock, the thread's place on a processor), with no hand-off between threads.
template <typename Step> double pacedMedianOf(int iterations, int intervalMs, Step &&step)
{
    const auto interval = std::chrono::milliseconds(intervalMs);
    std::vector<double> samples;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations + 3; ++i) {
        next += interval;
        std::this_thread::sleep_until(next);
        const auto start = std::chrono::steady_clock::now();
        step();
        if (i >= 3)
            samples.push_back(millis(start, std::chrono::steady_clock::now()));
    }
    return median(std::move(samples));
}

// Two hand-offs between threads as the pipeline makes them, at the profile's rate: this thread
// wakes one at the stream workers' priority through a condition variable, which wakes it back;
// the time from the first notification to this thread running again. Below it no pipeline of two
// threads can give a frame sooner than one thread doing all its steps.
double handOffPair(int iterations, int intervalMs)
{
    std::mutex mutex;
    std::condition_variable toWorker;
    std::condition_variable toOwner;
    int asked = 0;
    int answered = 0;
    bool stop = false;
    std::thread worker([&] {
        lowerCurrentThreadPriority();
        std::unique_lock lock(mutex);
        for (;;) {
            toWorker.wait(lock, [&] { return stop || asked > answered; });
            if (stop)
                return;
            answered = asked;
            toOwner.notify_one();
        }
    });
    const auto interval = std::chrono::milliseconds(intervalMs);
    std::vector<double> samples;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations + 3; ++i) {
        next += interval;
        std::this_thread::sleep_until(next);
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex);
        ++asked;
        toWorker.notify_one();
        toOwner.wait(lock, [&] { return answered == asked; });
        lock.unlock();
        if (i >= 3)
            samples.push_back(millis(start, std::chrono::steady_clock::now()));
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    toWorker.notify_one();
    worker.join();
    return median(std::move(samples));
}

struct PipelineRun
{
    double msPerFrame = 0; // wall-clock time between frames, or from a tick to its frame
    double cpuMsPerFrame = 0;
    double serverCpuMsPerFrame = -1; // the X server's, where it can be read
};

// The stream's own pipeline, asked for a frame on every tick of a timer at the profile's rate as
// the stream asks, or (flatOut) whenever it takes a request. At the stream's rate the figure is
// the median time from a tick's request to its finished frame; flat out it is the time between
// finished frames, what a frame costs with the two stages side by side. With `redraw`, part of
// the screen is drawn again before each request and frames are asked for as the stream asks
// for a changing screen's (not forced), so only what changed is read; without, every frame is
// forced and read whole.
PipelineRun runPipeline(int profile, int frames, bool flatOut, pid_t server,
                        WindowRedraw *redraw = nullptr)
{
    FramePipeline pipeline(std::make_unique<ScreenFrameSource>(createPlatformScreenGrabber()));
    const QRect screen = ScreenFrameSource::primaryScreenRect();
    constexpr int warmUp = 5;
    int received = 0;
    QElapsedTimer clock;
    QElapsedTimer sinceRequest;
    std::vector<double> latencies;
    double cpuAtStart = 0;
    double serverCpuAtStart = 0;
    PipelineRun run;
    QEventLoop loop;
    QTimer ticks;
    const bool force = redraw == nullptr;
    const auto askOnce = [&] {
        if (!pipeline.canTakeRequest())
            return false;
        if (redraw)
            (*redraw)();
        return pipeline.request({profile, screen, force});
    };
    const auto ask = [&] {
        if (flatOut) {
            while (askOnce())
                ;
        } else if (askOnce()) {
            sinceRequest.start();
        }
    };
    if (flatOut) {
        QObject::connect(&pipeline, &FramePipeline::readyForRequest, &loop, ask);
    } else {
        ticks.setInterval(profile ? 16 : 33);
        QObject::connect(&ticks, &QTimer::timeout, &loop, ask);
        ticks.start();
    }
    QObject::connect(&pipeline, &FramePipeline::frameReady, &loop, [&](const QByteArray &) {
        ++received;
        if (!flatOut && received > warmUp)
            latencies.push_back(double(sinceRequest.nsecsElapsed()) / 1e6);
        if (received == warmUp) {
            clock.start();
            cpuAtStart = processCpuMs();
            serverCpuAtStart = otherProcessCpuMs(server);
        } else if (received == warmUp + frames) {
            run.msPerFrame =
                flatOut ? double(clock.nsecsElapsed()) / 1e6 / frames : median(latencies);
            run.cpuMsPerFrame = (processCpuMs() - cpuAtStart) / frames;
            const double serverCpu = otherProcessCpuMs(server);
            if (serverCpu >= 0 && serverCpuAtStart >= 0)
                run.serverCpuMsPerFrame = (serverCpu - serverCpuAtStart) / frames;
            loop.quit();
        }
    });
    ask();
    loop.exec();
    return run;
}

struct Row
{
    QString source;
    QString profile;
    QSize output;
    std::vector<double> picture, prepare, encode, qt, serial, latency, tick, tickCpu, turbo,
        windowTick, serverCpu, floor, paced, handOffs;
    qsizetype frameBytes = 0;
};

void printRows(const std::vector<Row> &rows)
{
    std::printf("\n%-10s %-9s %-10s %7s %7s %7s %7s | %6s | %6s %5s | %7s %5s | %6s %5s | "
                "%6s %5s | %7s | %6s %5s | %6s %6s %5s | %6s %5s %6s\n",
                "source", "profile", "output", "picture", "prepare", "encode", "Qt enc", "turbo",
                "tick", "ratio", "latency", "ratio", "serial", "ratio", "CPU", "ratio", "bytes",
                "window", "ratio", "X CPU", "floor", "ratio", "paced", "ratio", "2 hops");
    for (const Row &r : rows) {
        const double turbo = median(r.turbo);
        const double tick = median(r.tick);
        const double latency = median(r.latency);
        const double serial = median(r.serial);
        const double cpu = median(r.tickCpu);
        const double window = median(r.windowTick);
        const double floor = median(r.floor);
        std::printf(
            "%-10s %-9s %-10s %7.2f %7.2f %7.2f %7.2f | %6.2f | %6.2f %5.2f | %7.2f %5.2f "
            "| %6.2f %5.2f | %6.2f %5.2f | %7lld | %6.2f %5.2f | %6.2f %6.2f %5.2f | %6.2f %5.2f "
            "%6.3f\n",
            qPrintable(r.source), qPrintable(r.profile),
            qPrintable(QStringLiteral("%1x%2").arg(r.output.width()).arg(r.output.height())),
            median(r.picture), median(r.prepare), median(r.encode), median(r.qt), turbo, tick,
            tick / turbo, latency, latency / turbo, serial, serial / turbo, cpu, cpu / turbo,
            static_cast<long long>(r.frameBytes), window, window / turbo, median(r.serverCpu),
            floor, floor / turbo, median(r.paced), median(r.paced) / turbo, median(r.handOffs));
    }
    std::fflush(stdout);
}

// One fixture in this process: a private Xvfb of the picture's size becomes the display of
// a QGuiApplication, so the frame source finds its primary screen as the server would.
int benchFixture(int argc, char **argv, const QString &path, int rounds)
{
    const QSize size = QImageReader(path).size();
    if (!size.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    const int w = size.width();
    const int h = size.height();
    XvfbServer xvfb(w, h);
    if (!xvfb.startAndExport()) {
        std::fprintf(stderr, "cannot start Xvfb %dx%d\n", w, h);
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const std::string display = xvfb.displayName();
    const QImage picture = QImage(path).convertToFormat(QImage::Format_RGB32);
    if (!paintRootPicture(display, picture.constBits(), picture.bytesPerLine(), w, h))
        return 1;
    const int iterations = w > 1920 ? 20 : 40;
    const int pipelineFrames = w > 1920 ? 40 : 60;

    X11ScreenCapture capture(display);
    const X11ScreenCapture::Pixels shown = capture.capture(0, 0, w, h);
    if (!shown.data || !capture.usesSharedMemory()) {
        std::fprintf(stderr, "MIT-SHM capture failed on %s\n", display.c_str());
        return 1;
    }
    std::printf("\n%s: %dx%d on Xvfb %s, %.4f%% of pixels differ from the file after painting\n",
                qPrintable(QFileInfo(path).fileName()), w, h, display.c_str(),
                100 * mismatchShare(picture, shown));

    WindowRedraw redraw(display, QSize(w, h));
    if (!redraw.isOpen()) {
        std::fprintf(stderr, "cannot open %s\n", display.c_str());
        return 1;
    }

    std::vector<Row> rows;
    tjhandle turbo = tjInitCompress();
    for (int profile : {1, 0}) {
        const StreamSettings settings = streamSettingsFor(profile);
        const QSize output = streamOutputSize(QSize(w, h), settings.box);
        Row row;
        row.source = QStringLiteral("%1x%2").arg(w).arg(h);
        row.profile = profile ? QStringLiteral("high q80") : QStringLiteral("low q50");
        row.output = output;

        // The picture a frame is made of: the screen grabbed and scaled, the pointer drawn in.
        X11ScreenGrabber grabber(display);
        GrabRequest request;
        request.sourceWidth = w;
        request.sourceHeight = h;
        request.outputWidth = output.width();
        request.outputHeight = output.height();
        request.averaging = settings.averaging;
        const ScreenPixels frame = grabber.grab(request);
        if (frame.isNull()) {
            std::fprintf(stderr, "the grab gave no picture\n");
            return 1;
        }
        const std::unique_ptr<FrameEncoder> encoder = createFrameEncoder();
        QtFrameEncoder qtEncoder;
        row.frameBytes = encoder->encodeFrame(frame, settings.jpegQuality).size();
        const unsigned long capacity = tjBufSize(output.width(), output.height(), TJSAMP_420);
        std::vector<unsigned char> turboBuffer(capacity);
        const QRect screen = ScreenFrameSource::primaryScreenRect();

        for (int round = 0; round < rounds; ++round) {
            // The reference: libjpeg-turbo alone, the same picture, quality and subsampling, into
            // a buffer allocated once.
            row.turbo.push_back(atWorkerPriority([&] {
                return medianOf(iterations, [&] {
                    unsigned char *out = turboBuffer.data();
                    unsigned long bytes = capacity;
                    tjCompress2(turbo, frame.data, frame.width,
                                static_cast<int>(frame.bytesPerLine), frame.height, TJPF_BGRX, &out,
                                &bytes, TJSAMP_420, settings.jpegQuality, TJFLAG_NOREALLOC);
                });
            }));
            // The stream's pipeline at the stream's rate and flat out, and the same two steps in
            // series on one thread.
            const PipelineRun ticked = runPipeline(profile, pipelineFrames, false, xvfb.pid());
            row.latency.push_back(ticked.msPerFrame);
            row.tickCpu.push_back(ticked.cpuMsPerFrame);
            const PipelineRun flatOut = runPipeline(profile, pipelineFrames, true, xvfb.pid());
            row.tick.push_back(flatOut.msPerFrame);
            if (flatOut.serverCpuMsPerFrame >= 0) {
                row.serverCpu.push_back(flatOut.serverCpuMsPerFrame);
                row.floor.push_back((flatOut.cpuMsPerFrame + flatOut.serverCpuMsPerFrame) /
                                    std::max(1u, std::thread::hardware_concurrency()));
            }
            row.windowTick.push_back(
                runPipeline(profile, pipelineFrames, true, xvfb.pid(), &redraw).msPerFrame);
            row.serial.push_back(atWorkerPriority([&] {
                ScreenFrameSource source(createPlatformScreenGrabber());
                return medianOf(iterations, [&] { source.nextFrame({profile, screen, true}); });
            }));
            const int intervalMs = profile ? 16 : 33;
            row.paced.push_back(atWorkerPriority([&] {
                ScreenFrameSource source(createPlatformScreenGrabber());
                return pacedMedianOf(iterations, intervalMs, [&] {
                    source.nextFrame({profile, screen, true});
                });
            }));
            row.handOffs.push_back(handOffPair(iterations, intervalMs));

            // The two steps on their own.
            row.picture.push_back(medianOf(iterations, [&] { grabber.grab(request); }));
            row.prepare.push_back(medianOf(iterations, [&] { encoder->prepare(frame, 0); }));
            row.encode.push_back(
                medianOf(iterations, [&] { encoder->encodePrepared(0, settings.jpegQuality); }));
            row.qt.push_back(medianOf(std::max(5, iterations / 4),
                                      [&] { qtEncoder.encodeFrame(frame, settings.jpegQuality); }));
        }
        rows.push_back(std::move(row));
    }
    tjDestroy(turbo);
    printRows(rows);
    return 0;
}

// The pipeline flat out, every frame forced (read whole), on the area `choice` shows of the
// display's monitors: the time between finished frames.
double monitorTick(const std::string &display, const char *choice, int profile, int frames,
                   qsizetype *frameBytes = nullptr)
{
    auto selection = std::make_shared<ScreenSelection>(ScreenChoice::parse(choice));
    FramePipeline pipeline(std::make_unique<ScreenFrameSource>(
        std::make_unique<X11ScreenGrabber>(display), createFrameEncoder(), selection));
    constexpr int warmUp = 5;
    int received = 0;
    QElapsedTimer clock;
    double ms = 0;
    QEventLoop loop;
    const auto ask = [&] {
        while (pipeline.canTakeRequest() && pipeline.request({profile, QRect(), true}))
            ;
    };
    QObject::connect(&pipeline, &FramePipeline::readyForRequest, &loop, ask);
    QObject::connect(&pipeline, &FramePipeline::frameReady, &loop, [&](const QByteArray &frame) {
        if (frameBytes)
            *frameBytes = frame.size();
        if (++received == warmUp) {
            clock.start();
        } else if (received == warmUp + frames) {
            ms = double(clock.nsecsElapsed()) / 1e6 / frames;
            loop.quit();
        }
    });
    ask();
    loop.exec();
    return ms;
}

// One 1920x1080 monitor of a 3840x1080 desktop of two (RandR monitors), beside a 1920x1080
// desktop of one: the same picture on every monitor, the tick of each.
int benchMonitors(int argc, char **argv, const QString &folder, int rounds)
{
    QCoreApplication app(argc, argv);
    const QImage picture = QImage(QDir(folder).filePath(QStringLiteral("desktop-1080p.png")))
                               .convertToFormat(QImage::Format_RGB32);
    if (picture.size() != QSize(1920, 1080)) {
        std::fprintf(stderr, "desktop-1080p.png is not 1920x1080\n");
        return 1;
    }
    XvfbServer single(1920, 1080);
    XvfbServer pair(3840, 1080);
    if (!single.start() || !pair.start())
        return 1;
    // The right-hand monitor shows the picture; the left one a copy of it, as a desktop would.
    QImage both(3840, 1080, QImage::Format_RGB32);
    both.fill(Qt::black);
    for (int x : {0, 1920}) {
        for (int y = 0; y < 1080; ++y)
            std::memcpy(both.scanLine(y) + std::ptrdiff_t(x) * 4, picture.constScanLine(y),
                        1920 * 4);
    }
    if (!paintRootPicture(single.displayName(), picture.constBits(), picture.bytesPerLine(), 1920,
                          1080) ||
        !paintRootPicture(pair.displayName(), both.constBits(), both.bytesPerLine(), 3840, 1080) ||
        !setRandrMonitor(pair.displayName(), "LEFT", 0, 0, 1920, 1080, true, true) ||
        !setRandrMonitor(pair.displayName(), "RIGHT", 1920, 0, 1920, 1080, false, false))
        return 1;
    std::printf("\nOne monitor of two: the tick (flat out, frames forced) for a 1920x1080 "
                "monitor, medians over %d rounds, milliseconds; the frames' sizes in bytes, "
                "which match when both show the same picture\n%-9s %-28s %-28s %6s %9s %9s\n",
                rounds, "profile", "1920x1080, one monitor", "RIGHT of 3840x1080, two", "ratio",
                "bytes", "bytes");
    for (int profile : {1, 0}) {
        std::vector<double> alone;
        std::vector<double> ofTwo;
        qsizetype aloneBytes = 0;
        qsizetype ofTwoBytes = 0;
        for (int round = 0; round < rounds; ++round) {
            alone.push_back(monitorTick(single.displayName(), "primary", profile, 60, &aloneBytes));
            ofTwo.push_back(
                monitorTick(pair.displayName(), "monitor:RIGHT", profile, 60, &ofTwoBytes));
        }
        std::printf("%-9s %-28.2f %-28.2f %6.2f %9lld %9lld\n", profile ? "high q80" : "low q50",
                    median(alone), median(ofTwo), median(ofTwo) / median(alone),
                    static_cast<long long>(aloneBytes), static_cast<long long>(ofTwoBytes));
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--fixture") == 0)
        return benchFixture(argc, argv, QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--monitors") == 0)
        return benchMonitors(argc, argv, QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));

    QCoreApplication app(argc, argv);
    const QString folder =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(REMOTE_FIXTURES_DIR);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::printf(
        "Milliseconds, medians over %d rounds; each round measures the reference and the stream "
        "one after the other.\n"
        "turbo: libjpeg-turbo (TurboJPEG) alone encoding the same picture from its 32-bit pixels, "
        "same quality, 4:2:0.\n"
        "tick: what a frame costs the stream's pipeline (picture and colour conversion on one "
        "thread, compression on another): the time between finished frames when it is asked "
        "again as soon as it takes a request.\n"
        "latency: the pipeline asked on each tick at the profile's rate: time from a tick's "
        "request to its frame, with three hand-offs between threads.\n"
        "serial: all steps back to back on one thread.\n"
        "window: the tick with a quarter of the screen's width and height (a window) drawn again "
        "before each frame and frames not forced, as the stream asks for a changing screen's: "
        "only the rows drawn on are read and scaled again.\n"
        "CPU: this process's CPU time per frame at the profile's rate (the X server's not "
        "included). ratio: each beside turbo.\n"
        "X CPU: the X server's CPU time per frame, flat out (copying and scaling for the grab); "
        "floor: this process's and the X server's CPU time per frame, flat out, over the "
        "processors there are: no tick on this machine can be shorter.\n"
        "picture: grab, scale (by the X server when dropping pixels) and pointer; prepare: the "
        "build's encoder's first step (colour conversion); encode: its second; Qt enc: Qt's JPEG "
        "writer, the fallback.\n"
        "paced: serial, but asked once a tick at the profile's rate, the thread asleep in "
        "between, as the pipeline's threads are: the steps' own cost when they start cold.\n"
        "2 hops: a thread waking one at the workers' priority through a condition variable and "
        "being woken back, at the profile's rate: what two of the pipeline's hand-offs cost.\n"
        "turbo, serial and paced run at the priority of the stream's worker threads, as the "
        "pipeline "
        "does.\n",
        rounds);
    std::fflush(stdout);
    // One process per fixture: a QGuiApplication binds to one display for its life.
    for (const char *name : {"desktop-1080p.png", "desktop-2160p.png"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--fixture"), QDir(folder).filePath(QString::fromLatin1(name)),
                     QString::number(rounds)});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0)
            return 1;
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--monitors"), folder, QString::number(rounds)});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0)
        return 1;
    return 0;
}
