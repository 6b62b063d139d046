#include "DesktopPicture.h"
#include "H264FrameEncoder.h"
#include "ScreenStream.h"
#include "VideoFrame.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <cstdlib>
#include <libyuv/convert_argb.h>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

ScreenPixels pixelsOf(const QImage &image)
{
    ScreenPixels pixels;
    pixels.data = image.constBits();
    pixels.bytesPerLine = image.bytesPerLine();
    pixels.width = image.width();
    pixels.height = image.height();
    return pixels;
}

// The desktop fixture scaled to `size`, with a box of another colour that moves with `step`.
QImage desktopAt(QSize size, int step)
{
    QImage image = desktopPicture({1920, 1080})
                       .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(QRect(40 + step * 24, 60, 160, 90), QColor(0xd0, 0x30, 0x30));
    return image;
}

// libavcodec's own H.264 decoder, as a page's would be.
class Decoder
{
public:
    Decoder()
    {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_context = avcodec_alloc_context3(codec);
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        m_ready = m_context && m_packet && m_frame && avcodec_open2(m_context, codec, nullptr) >= 0;
    }
    ~Decoder()
    {
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
    }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    bool isReady() const { return m_ready; }

    // The picture of one frame (its header left out), in the pixels the encoder took; null when
    // it does not decode to one at once.
    QImage decode(const QByteArray &frame)
    {
        m_packet->data = reinterpret_cast<uint8_t *>(const_cast<char *>(frame.constData())) +
                         VideoFrame::headerSize;
        m_packet->size = int(frame.size() - VideoFrame::headerSize);
        if (avcodec_send_packet(m_context, m_packet) < 0)
            return {};
        if (avcodec_receive_frame(m_context, m_frame) < 0)
            return {};
        QImage image(m_frame->width, m_frame->height, QImage::Format_RGB32);
        libyuv::I420ToARGB(m_frame->data[0], m_frame->linesize[0], m_frame->data[1],
                           m_frame->linesize[1], m_frame->data[2], m_frame->linesize[2],
                           image.bits(), int(image.bytesPerLine()), image.width(), image.height());
        av_frame_unref(m_frame);
        return image;
    }

private:
    AVCodecContext *m_context = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    bool m_ready = false;
};

// The mean difference of the colour channels of two pictures of one size.
double meanDifference(const QImage &a, const QImage &b)
{
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *pa = reinterpret_cast<const uchar *>(a.constScanLine(y));
        const auto *pb = reinterpret_cast<const uchar *>(b.constScanLine(y));
        for (int x = 0; x < a.width() * 4; ++x) {
            if (x % 4 != 3)
                sum += std::abs(int(pa[x]) - int(pb[x]));
        }
    }
    return double(sum) / (double(a.width()) * a.height() * 3);
}

bool hasEncoder(const QByteArray &name)
{
    return avcodec_find_encoder_by_name(name.constData()) != nullptr;
}

bool isKeyFrame(const QByteArray &frame)
{
    const std::optional<VideoFrame::Header> header = VideoFrame::readHeader(frame);
    return header && header->keyFrame;
}

QByteArray encode(H264FrameEncoder &encoder, const QImage &image, int slot,
                  FrameEncoder::Steering steering = {})
{
    if (!encoder.prepare(pixelsOf(image), slot))
        return {};
    encoder.steer(steering);
    return encoder.encodePrepared(slot, 0);
}

} // namespace

class TestH264FrameEncoder : public QObject
{
    Q_OBJECT

private slots:
    void frames_decodeToThePictures_data();
    void frames_decodeToThePictures();
    void newSize_startsOnAKeyFrame();
    void stillScreen_refinedCloserToThePicture();
    void noEncoder_givesUpAndSaysSo();
};

void TestH264FrameEncoder::frames_decodeToThePictures_data()
{
    QTest::addColumn<QByteArray>("encoderName");
    QTest::newRow("x264") << QByteArray("libx264");
    QTest::newRow("OpenH264") << QByteArray("libopenh264");
}

void TestH264FrameEncoder::frames_decodeToThePictures()
{
    QFETCH(QByteArray, encoderName);
    if (!hasEncoder(encoderName))
        QSKIP("this libavcodec was built without that encoder");
    H264FrameEncoder encoder({encoderName});
    Decoder decoder;
    QVERIFY(decoder.isReady());
    const QSize size(960, 540);
    quint32 expectedSequence = 0;
    for (int step = 0; step < 8; ++step) {
        const QImage picture = desktopAt(size, step);
        // Frame 5 is asked to be a key frame, as after a page's decoding error.
        const QByteArray frame =
            encode(encoder, picture, step % FrameEncoder::slotCount, {step == 5, false, 4'000'000});
        QVERIFY2(!frame.isEmpty(), qPrintable(QStringLiteral("frame %1").arg(step)));
        QCOMPARE(encoder.encoderName(), encoderName);
        const std::optional<VideoFrame::Header> header = VideoFrame::readHeader(frame);
        QVERIFY(header);
        QCOMPARE(header->keyFrame, step == 0 || step == 5);
        QCOMPARE(header->sequence, expectedSequence++);
        // Each frame comes out as its picture goes in: nothing waits inside the encoder.
        const QImage decoded = decoder.decode(frame);
        QCOMPARE(decoded.size(), size);
        const double difference = meanDifference(decoded, picture);
        QVERIFY2(
            difference < 6,
            qPrintable(
                QStringLiteral("frame %1 differs by %2 on average").arg(step).arg(difference)));
    }
}

void TestH264FrameEncoder::newSize_startsOnAKeyFrame()
{
    if (!hasEncoder("libx264"))
        QSKIP("this libavcodec was built without x264");
    H264FrameEncoder encoder({"libx264"});
    QVERIFY(isKeyFrame(encode(encoder, desktopAt({960, 540}, 0), 0)));
    const QByteArray next = encode(encoder, desktopAt({960, 540}, 1), 1);
    QVERIFY(!next.isEmpty());
    QVERIFY(!isKeyFrame(next));
    // The other profile's size: a new stream that a decoder must start again from.
    const QImage larger = desktopAt({1920, 1080}, 2);
    const QByteArray frame = encode(encoder, larger, 0);
    QVERIFY(isKeyFrame(frame));
    Decoder decoder;
    const QImage decoded = decoder.decode(frame);
    QCOMPARE(decoded.size(), larger.size());
    QVERIFY(meanDifference(decoded, larger) < 6);
}

void TestH264FrameEncoder::stillScreen_refinedCloserToThePicture()
{
    if (!hasEncoder("libx264"))
        QSKIP("this libavcodec was built without x264");
    H264FrameEncoder encoder({"libx264"});
    Decoder decoder;
    const QImage picture = desktopAt({1920, 1080}, 0);
    const FrameEncoder::Steering moving{false, false, 8'000'000};
    const QByteArray firstFrame = encode(encoder, picture, 0, moving);
    QVERIFY(!VideoFrame::readHeader(firstFrame)->refining);
    const double first = meanDifference(decoder.decode(firstFrame), picture);
    // The picture again, as a still screen is, in as many refining frames as a stream sends.
    double refined = first;
    for (int frame = 0; frame < ScreenStream::refiningFrames; ++frame) {
        const QByteArray refining =
            encode(encoder, picture, (frame + 1) % 2, {false, true, 8'000'000});
        QVERIFY(!refining.isEmpty());
        QVERIFY(!isKeyFrame(refining));
        // The header says so, for the stream to count them by.
        const std::optional<VideoFrame::Header> header = VideoFrame::readHeader(refining);
        QVERIFY(header && header->refining);
        refined = meanDifference(decoder.decode(refining), picture);
    }
    qInfo("mean difference: %.2f in the first frame, %.2f after %d refining frames", first, refined,
          ScreenStream::refiningFrames);
    QVERIFY2(refined < first * 0.5, qPrintable(QStringLiteral("%1 -> %2").arg(first).arg(refined)));
}

void TestH264FrameEncoder::noEncoder_givesUpAndSaysSo()
{
    H264FrameEncoder encoder({"no-such-encoder"});
    const QImage picture = desktopAt({960, 540}, 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No H.264 encoder opened"));
    QVERIFY(encode(encoder, picture, 0).isEmpty());
    QVERIFY(encoder.encoderName().isEmpty());
    // From then on the stream is told at once to go on without video.
    QVERIFY(!encoder.prepare(pixelsOf(picture), 1));
}

QTEST_GUILESS_MAIN(TestH264FrameEncoder)
#include "tst_h264frameencoder.moc"
