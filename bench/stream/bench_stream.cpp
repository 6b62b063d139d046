// Where the time of one stream tick goes, on realistic desktop pictures painted onto a
// private Xvfb screen of the same size, with libjpeg-turbo encoding the same frame beside it.
//
//   bench_stream [fixtures folder]    (default: the fixtures folder the build was configured with)

#include "ArgbScaler.h"
#include "FrameEncoder.h"
#include "PlatformScreenGrabber.h"
#include "RootPainter.h"
#include "ScreenFrame.h"
#include "ScreenFrameSource.h"
#include "StreamGeometry.h"
#include "X11ScreenCapture.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <turbojpeg.h>
#include <vector>

namespace {

struct Timing
{
    double median = 0; // milliseconds
    double mean = 0;
};

double millis(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

Timing summarise(std::vector<double> samples)
{
    Timing t;
    for (double s : samples)
        t.mean += s;
    t.mean /= static_cast<double>(samples.size());
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    t.median = samples[samples.size() / 2];
    return t;
}

template <typename Step> Timing measure(int iterations, Step &&step)
{
    for (int i = 0; i < 3; ++i)
        step();
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(iterations));
    for (int i = 0; i < iterations; ++i) {
        const auto start = std::chrono::steady_clock::now();
        step();
        samples.push_back(millis(start, std::chrono::steady_clock::now()));
    }
    return summarise(std::move(samples));
}

const char *subsamplingName(int subsampling)
{
    switch (subsampling) {
    case TJSAMP_444:
        return "4:4:4";
    case TJSAMP_422:
        return "4:2:2";
    case TJSAMP_420:
        return "4:2:0";
    default:
        return "other";
    }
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

struct Row
{
    QString source;
    QString profile;
    QSize output;
    Timing grab, scale, encode, frame, tick, turbo, lean;
    qsizetype qtBytes = 0;
    unsigned long turboBytes = 0;
};

void printRows(const std::vector<Row> &rows)
{
    std::printf("%-10s %-9s %-10s %6s %6s %7s %6s %16s %7s %8s %7s %6s %8s %8s %8s\n", "source",
                "profile", "output", "grab", "scale", "encode", "frame", "tick (mean)", "turbo",
                "tick/tj", "enc/tj", "lean", "lean/tj", "Qt B", "tj B");
    for (const Row &r : rows)
        std::printf(
            "%-10s %-9s %-10s %6.2f %6.2f %7.2f %6.3f %7.2f (%6.2f) %7.2f %8.2f %7.2f "
            "%6.2f %8.2f %8lld %8lu\n",
            qPrintable(r.source), qPrintable(r.profile),
            qPrintable(QStringLiteral("%1x%2").arg(r.output.width()).arg(r.output.height())),
            r.grab.median, r.scale.median, r.encode.median, r.frame.median, r.tick.median,
            r.tick.mean, r.turbo.median, r.tick.median / r.turbo.median,
            r.encode.median / r.turbo.median, r.lean.median, r.lean.median / r.turbo.median,
            static_cast<long long>(r.qtBytes), r.turboBytes);
}

// One fixture in this process: a private Xvfb of the picture's size becomes the display of
// a QGuiApplication, so the frame source finds its primary screen as the server would.
int benchFixture(int argc, char **argv, const QString &path)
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
    const int iterations = w > 1920 ? 30 : 60;

    X11ScreenCapture capture(display);
    const X11ScreenCapture::Pixels shown = capture.capture(0, 0, w, h);
    if (!shown.data || !capture.usesSharedMemory()) {
        std::fprintf(stderr, "MIT-SHM capture failed on %s\n", display.c_str());
        return 1;
    }
    const double shmMs = measure(iterations, [&] { capture.capture(0, 0, w, h); }).median;
    X11ScreenCapture plain(display, X11ScreenCapture::Transfer::PlainRequests);
    const double plainMs = measure(10, [&] { plain.capture(0, 0, w, h); }).median;
    std::printf("\n%s: %dx%d on Xvfb %s, %.4f%% of pixels differ from the file after painting\n"
                "full-screen read: MIT-SHM %.2f ms, plain XGetImage %.2f ms (x%.1f)\n",
                qPrintable(QFileInfo(path).fileName()), w, h, display.c_str(),
                100 * mismatchShare(picture, shown), shmMs, plainMs, plainMs / shmMs);

    std::vector<Row> rows;
    tjhandle turbo = tjInitCompress();
    for (int profile : {1, 0}) {
        const StreamSettings settings = streamSettingsFor(profile);
        const QSize output = streamOutputSize(QSize(w, h), settings.box);
        Row row;
        row.source = QStringLiteral("%1x%2").arg(w).arg(h);
        row.profile = profile ? QStringLiteral("high q80") : QStringLiteral("low q50");
        row.output = output;

        // The four steps one after the other, as a tick runs them, each timed on its own:
        // timing them in separate loops would keep each step's data hot in the cache.
        QImage scaled(output, QImage::Format_RGB32);
        FrameEncoder encoder;
        QByteArray frame;
        std::vector<double> grab, scale, encode, assemble;
        for (int i = -3; i < iterations; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const X11ScreenCapture::Pixels pixels = capture.capture(0, 0, w, h);
            const auto t1 = std::chrono::steady_clock::now();
            scaleArgb(pixels.data, pixels.bytesPerLine, w, h, scaled.bits(), scaled.bytesPerLine(),
                      output.width(), output.height(), settings.averaging);
            const auto t2 = std::chrono::steady_clock::now();
            const QByteArray &jpeg = encoder.encodeJpeg(scaled, settings.jpegQuality);
            const auto t3 = std::chrono::steady_clock::now();
            frame = ScreenFrame::build(jpeg);
            const auto t4 = std::chrono::steady_clock::now();
            if (i < 0)
                continue;
            grab.push_back(millis(t0, t1));
            scale.push_back(millis(t1, t2));
            encode.push_back(millis(t2, t3));
            assemble.push_back(millis(t3, t4));
        }
        row.grab = summarise(grab);
        row.scale = summarise(scale);
        row.encode = summarise(encode);
        row.frame = summarise(assemble);
        const QByteArray jpeg = encoder.encodeJpeg(scaled, settings.jpegQuality);
        row.qtBytes = jpeg.size();

        ScreenFrameSource source(createPlatformScreenGrabber());
        row.tick = measure(iterations, [&] { frame = source.nextFrame(profile); });
        if (frame.isEmpty()) {
            std::fprintf(stderr, "the frame source gave no frame\n");
            return 1;
        }

        // The same pixels, quality and chroma subsampling as Qt's writer, into a buffer
        // allocated once: the encode at its cheapest.
        int jpegWidth = 0, jpegHeight = 0, subsampling = -1, colourspace = 0;
        tjDecompressHeader3(tjInitDecompress(),
                            reinterpret_cast<const unsigned char *>(jpeg.constData()),
                            static_cast<unsigned long>(jpeg.size()), &jpegWidth, &jpegHeight,
                            &subsampling, &colourspace);
        if (subsampling < 0)
            subsampling = TJSAMP_420;
        static bool told = false;
        if (!told) {
            std::printf("Qt's JPEG writer uses %s chroma subsampling; libjpeg-turbo is given the "
                        "same\n",
                        subsamplingName(subsampling));
            told = true;
        }
        const unsigned long capacity = tjBufSize(output.width(), output.height(), subsampling);
        unsigned char *turboBuffer = tjAlloc(static_cast<int>(capacity));
        row.turbo = measure(iterations, [&] {
            row.turboBytes = capacity;
            tjCompress2(turbo, scaled.constBits(), output.width(),
                        static_cast<int>(scaled.bytesPerLine()), output.height(), TJPF_BGRX,
                        &turboBuffer, &row.turboBytes, subsampling, settings.jpegQuality,
                        TJFLAG_NOREALLOC);
        });
        tjFree(turboBuffer);

        // A leaner tick for comparison: no copy when the sizes match (the capture is encoded
        // where it lies) and TurboJPEG writing straight behind the frame header.
        std::vector<unsigned char> leanFrame(capacity + 8);
        const bool sameSize = output == QSize(w, h);
        row.lean = measure(iterations, [&] {
            const X11ScreenCapture::Pixels pixels = capture.capture(0, 0, w, h);
            const std::uint8_t *source = pixels.data;
            std::ptrdiff_t sourceBytesPerLine = pixels.bytesPerLine;
            if (!sameSize) {
                scaleArgb(pixels.data, pixels.bytesPerLine, w, h, scaled.bits(),
                          scaled.bytesPerLine(), output.width(), output.height(),
                          settings.averaging);
                source = scaled.constBits();
                sourceBytesPerLine = scaled.bytesPerLine();
            }
            unsigned char *jpegStart = leanFrame.data() + 8;
            unsigned long size = capacity;
            tjCompress2(turbo, source, output.width(), static_cast<int>(sourceBytesPerLine),
                        output.height(), TJPF_BGRX, &jpegStart, &size, subsampling,
                        settings.jpegQuality, TJFLAG_NOREALLOC);
            std::memcpy(leanFrame.data(), "IMG:", 4);
            qToBigEndian(static_cast<quint32>(size), leanFrame.data() + 4);
        });
        rows.push_back(row);
    }
    tjDestroy(turbo);
    printRows(rows);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--fixture") == 0)
        return benchFixture(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    const QString folder =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(REMOTE_FIXTURES_DIR);
    std::printf("Median ms per step of one tick, run one after the other as a tick runs them.\n"
                "tick: ScreenFrameSource::nextFrame end to end on the primary screen.\n"
                "turbo: libjpeg-turbo (TurboJPEG) encoding the same scaled frame at the same "
                "quality and subsampling.\n"
                "lean: grab, scale only when the size changes, TurboJPEG straight behind the "
                "header.\n");
    std::fflush(stdout);
    // One process per fixture: a QGuiApplication binds to one display for its life.
    for (const char *name : {"desktop-1080p.png", "desktop-2160p.png"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--fixture"), QDir(folder).filePath(QString::fromLatin1(name))});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0)
            return 1;
    }
    return 0;
}
