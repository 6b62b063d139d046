// What one stream frame costs, on realistic desktop pictures painted onto a private Xvfb screen
// of the same size, beside libjpeg-turbo encoding the same picture alone.
//
//   bench_stream [fixtures folder] [rounds]
//        (default: the fixtures folder the build was configured with, 3 rounds)
//
// Each row is measured in rounds, the reference and the stream's own figures one after the
// other in every round, so that a machine busy with other work slows both alike; the figures
// are the medians over the rounds.

#include "ArgbScaler.h"
#include "FrameEncoder.h"
#include "FramePipeline.h"
#include "PlatformScreenGrabber.h"
#include "QtFrameEncoder.h"
#include "RootPainter.h"
#include "ScreenFrameSource.h"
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
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <turbojpeg.h>
#include <vector>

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

struct PipelineRun
{
    double msPerFrame = 0; // wall-clock time between frames, flat out
    double cpuMsPerFrame = 0;
};

// The stream's own pipeline asked for a frame whenever it takes a request, as if the tick were
// infinitely fast: the time between finished frames is what a tick costs at most.
PipelineRun runPipeline(int profile, int frames)
{
    FramePipeline pipeline(std::make_unique<ScreenFrameSource>(createPlatformScreenGrabber()));
    const QRect screen = ScreenFrameSource::primaryScreenRect();
    constexpr int warmUp = 5;
    int received = 0;
    QElapsedTimer clock;
    double cpuAtStart = 0;
    PipelineRun run;
    QEventLoop loop;
    const auto ask = [&] {
        while (pipeline.request({profile, screen, true}))
            ;
    };
    QObject::connect(&pipeline, &FramePipeline::readyForRequest, &loop, ask);
    QObject::connect(&pipeline, &FramePipeline::frameReady, &loop, [&](const QByteArray &) {
        ++received;
        if (received == warmUp) {
            clock.start();
            cpuAtStart = processCpuMs();
        } else if (received == warmUp + frames) {
            run.msPerFrame = double(clock.nsecsElapsed()) / 1e6 / frames;
            run.cpuMsPerFrame = (processCpuMs() - cpuAtStart) / frames;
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
    std::vector<double> grab, scale, pointer, encode, qt, serial, tick, tickCpu, turbo;
    qsizetype frameBytes = 0;
};

void printRows(const std::vector<Row> &rows)
{
    std::printf("\n%-10s %-9s %-10s %6s %6s %7s %7s %7s %7s | %7s %7s %6s | %6s %8s | %8s\n",
                "source", "profile", "output", "grab", "scale", "pointer", "encode", "Qt enc",
                "serial", "tick", "turbo", "ratio", "serial", "tick CPU", "bytes");
    for (const Row &r : rows) {
        const double tick = median(r.tick);
        const double turbo = median(r.turbo);
        const double serial = median(r.serial);
        std::printf(
            "%-10s %-9s %-10s %6.2f %6.2f %7.3f %7.2f %7.2f %7.2f | %7.2f %7.2f %6.2f | "
            "%6.2f %8.2f | %8lld\n",
            qPrintable(r.source), qPrintable(r.profile),
            qPrintable(QStringLiteral("%1x%2").arg(r.output.width()).arg(r.output.height())),
            median(r.grab), median(r.scale), median(r.pointer), median(r.encode), median(r.qt),
            serial, tick, turbo, tick / turbo, serial / turbo, median(r.tickCpu),
            static_cast<long long>(r.frameBytes));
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
    const int pipelineFrames = w > 1920 ? 60 : 120;

    X11ScreenCapture capture(display);
    const X11ScreenCapture::Pixels shown = capture.capture(0, 0, w, h);
    if (!shown.data || !capture.usesSharedMemory()) {
        std::fprintf(stderr, "MIT-SHM capture failed on %s\n", display.c_str());
        return 1;
    }
    std::printf("\n%s: %dx%d on Xvfb %s, %.4f%% of pixels differ from the file after painting\n",
                qPrintable(QFileInfo(path).fileName()), w, h, display.c_str(),
                100 * mismatchShare(picture, shown));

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
        QImage scaled(output, QImage::Format_RGB32);
        PointerOverlay overlay;
        PointerPicture arrow;
        arrow.width = arrow.height = 24;
        arrow.pixels.assign(24 * 24, 0xff000000u);

        for (int round = 0; round < rounds; ++round) {
            // The reference: libjpeg-turbo alone, the same picture, quality and subsampling, into
            // a buffer allocated once.
            row.turbo.push_back(medianOf(iterations, [&] {
                unsigned char *out = turboBuffer.data();
                unsigned long bytes = capacity;
                tjCompress2(turbo, frame.data, frame.width, static_cast<int>(frame.bytesPerLine),
                            frame.height, TJPF_BGRX, &out, &bytes, TJSAMP_420, settings.jpegQuality,
                            TJFLAG_NOREALLOC);
            }));
            // The stream's pipeline flat out, and the same steps in series on one thread.
            const PipelineRun run = runPipeline(profile, pipelineFrames);
            row.tick.push_back(run.msPerFrame);
            row.tickCpu.push_back(run.cpuMsPerFrame);
            ScreenFrameSource source(createPlatformScreenGrabber());
            const QRect screen = ScreenFrameSource::primaryScreenRect();
            row.serial.push_back(medianOf(iterations, [&] {
                source.nextFrame({profile, screen, true});
            }));

            // Where the time goes, step by step.
            row.grab.push_back(medianOf(iterations, [&] { capture.capture(0, 0, w, h, 1); }));
            const X11ScreenCapture::Pixels full = capture.capture(0, 0, w, h, 1);
            row.scale.push_back(output == QSize(w, h) ? 0.0 : medianOf(iterations, [&] {
                scaleArgb(full.data, full.bytesPerLine, w, h, scaled.bits(), scaled.bytesPerLine(),
                          output.width(), output.height(), settings.averaging);
            }));
            row.pointer.push_back(medianOf(iterations, [&] {
                overlay.draw(arrow, w / 2, h / 2, scaled.bits(), scaled.bytesPerLine(),
                             output.width(), output.height(), 0, 0, double(output.width()) / w,
                             double(output.height()) / h);
            }));
            row.encode.push_back(
                medianOf(iterations, [&] { encoder->encodeFrame(frame, settings.jpegQuality); }));
            row.qt.push_back(medianOf(std::max(5, iterations / 4),
                                      [&] { qtEncoder.encodeFrame(frame, settings.jpegQuality); }));
        }
        rows.push_back(std::move(row));
    }
    tjDestroy(turbo);
    printRows(rows);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--fixture") == 0)
        return benchFixture(argc, argv, QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));

    QCoreApplication app(argc, argv);
    const QString folder =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(REMOTE_FIXTURES_DIR);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::printf(
        "Milliseconds, medians over %d rounds; each round measures the reference and the stream "
        "one after the other.\n"
        "tick: the stream's two-stage pipeline (picture on one thread, encoding on another) asked "
        "for frames as fast as it takes them: time between finished frames.\n"
        "turbo: libjpeg-turbo (TurboJPEG) alone encoding the same picture, same quality, 4:2:0.\n"
        "ratio: tick / turbo. serial: the same steps in series on one thread, and its ratio.\n"
        "turbo and serial run at the priority of the stream's worker threads, as the pipeline "
        "does.\n"
        "tick CPU: this process's CPU time per frame of the pipeline (the X server's not "
        "included).\n"
        "grab: MIT-SHM read of the whole screen; scale: libyuv; pointer: a 24x24 cursor drawn in; "
        "encode: the build's frame encoder; Qt enc: Qt's JPEG writer (the fallback).\n",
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
    return 0;
}
