#include "H264FrameEncoder.h"

#include "VideoFrame.h"

#include <QDebug>

#include <algorithm>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace {

// The constant quality of a changing screen's frames, and of the frame that sharpens a still one.
constexpr double movingQuality = 25;
constexpr double refiningQuality = 14;
// A key frame now and then even when none is asked for, so that a page that missed one
// recovers by itself.
constexpr int keyFrameEverySeconds = 10;
constexpr int nominalRate = 60;
// What the link may take when the caller says nothing.
constexpr qint64 defaultBitsPerSecond = 8'000'000;
// Enough threads to make a 1080p frame in a few milliseconds, few enough to leave the machine's
// other work its processors.
constexpr int mostThreads = 4;

// How the encoder is given its pictures.
enum class Input { Planar, SemiPlanar, Vaapi };

Input inputFor(const QByteArray &name)
{
    if (name == "h264_vaapi")
        return Input::Vaapi;
    if (name == "h264_qsv")
        return Input::SemiPlanar;
    return Input::Planar;
}

void setOption(AVCodecContext *context, const char *name, const char *value)
{
    av_opt_set(context->priv_data, name, value, 0);
}

// The video buffer that bounds each frame: a tenth of a second of the link's rate, so that a
// frame never holds the link for longer.
void applyRate(AVCodecContext *context, qint64 bitsPerSecond, bool constantQuality)
{
    context->rc_max_rate = bitsPerSecond;
    context->rc_buffer_size = int(std::min<qint64>(bitsPerSecond / 10, INT32_MAX));
    if (!constantQuality)
        context->bit_rate = bitsPerSecond;
}

struct FrameDeleter
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};

} // namespace

struct H264FrameEncoder::Session
{
    QByteArray name;
    Input input = Input::Planar;
    bool constantQuality = false;
    double quality = movingQuality;
    qint64 bitsPerSecond = 0;
    AVCodecContext *context = nullptr;
    AVPacket *packet = nullptr;
    AVBufferRef *device = nullptr;
    AVBufferRef *frames = nullptr;
    std::unique_ptr<AVFrame, FrameDeleter> semiPlanar;

    ~Session()
    {
        avcodec_free_context(&context);
        av_packet_free(&packet);
        av_buffer_unref(&frames);
        av_buffer_unref(&device);
    }

    bool open(const QByteArray &encoder, int width, int height, qint64 rate)
    {
        const AVCodec *codec = avcodec_find_encoder_by_name(encoder.constData());
        if (!codec)
            return false;
        name = encoder;
        input = inputFor(encoder);
        constantQuality = encoder == "libx264";
        bitsPerSecond = rate;
        context = avcodec_alloc_context3(codec);
        packet = av_packet_alloc();
        if (!context || !packet)
            return false;
        context->width = width;
        context->height = height;
        context->time_base = AVRational{1, 1'000'000};
        context->framerate = AVRational{nominalRate, 1};
        context->gop_size = keyFrameEverySeconds * nominalRate;
        context->max_b_frames = 0;
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // libyuv's conversion: BT.601 in studio range, of sRGB pixels.
        context->color_range = AVCOL_RANGE_MPEG;
        context->colorspace = AVCOL_SPC_SMPTE170M;
        context->color_primaries = AVCOL_PRI_BT709;
        context->color_trc = AVCOL_TRC_IEC61966_2_1;
        context->thread_count =
            std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, mostThreads);
        applyRate(context, rate, constantQuality);
        switch (input) {
        case Input::Planar:
            context->pix_fmt = AV_PIX_FMT_YUV420P;
            break;
        case Input::SemiPlanar:
            context->pix_fmt = AV_PIX_FMT_NV12;
            break;
        case Input::Vaapi:
            if (!openVaapiFrames(width, height))
                return false;
            context->pix_fmt = AV_PIX_FMT_VAAPI;
            break;
        }
        if (input != Input::Planar) {
            semiPlanar.reset(av_frame_alloc());
            if (!semiPlanar)
                return false;
            semiPlanar->format = AV_PIX_FMT_NV12;
            semiPlanar->width = width;
            semiPlanar->height = height;
            if (av_frame_get_buffer(semiPlanar.get(), 0) < 0)
                return false;
        }
        if (encoder == "libx264") {
            setOption(context, "preset", "ultrafast");
            setOption(context, "tune", "zerolatency");
            setOption(context, "forced-idr", "1");
            av_opt_set_double(context->priv_data, "crf", quality, 0);
        } else if (encoder == "h264_nvenc") {
            setOption(context, "preset", "p1");
            setOption(context, "tune", "ull");
            setOption(context, "zerolatency", "1");
            setOption(context, "delay", "0");
            setOption(context, "forced-idr", "1");
        } else if (encoder == "h264_qsv") {
            setOption(context, "preset", "veryfast");
            setOption(context, "async_depth", "1");
            setOption(context, "forced_idr", "1");
        } else if (encoder == "h264_vaapi") {
            setOption(context, "async_depth", "1");
        } else if (encoder == "libopenh264") {
            setOption(context, "allow_skip_frames", "0");
        }
        return avcodec_open2(context, codec, nullptr) >= 0;
    }

    bool openVaapiFrames(int width, int height)
    {
        if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0)
            return false;
        frames = av_hwframe_ctx_alloc(device);
        if (!frames)
            return false;
        auto *framesContext = reinterpret_cast<AVHWFramesContext *>(frames->data);
        framesContext->format = AV_PIX_FMT_VAAPI;
        framesContext->sw_format = AV_PIX_FMT_NV12;
        framesContext->width = width;
        framesContext->height = height;
        framesContext->initial_pool_size = 4;
        if (av_hwframe_ctx_init(frames) < 0)
            return false;
        context->hw_frames_ctx = av_buffer_ref(frames);
        return context->hw_frames_ctx != nullptr;
    }

    void steer(const Steering &steering)
    {
        const qint64 rate = steering.bitsPerSecond > 0 ? steering.bitsPerSecond : bitsPerSecond;
        // Read by libavcodec on the next frame; x264 takes a new rate and quality without a
        // key frame. The other encoders keep the rate they opened with.
        if (constantQuality) {
            if (rate != bitsPerSecond)
                applyRate(context, rate, true);
            const double wanted = steering.refine ? refiningQuality : movingQuality;
            if (wanted != quality)
                av_opt_set_double(context->priv_data, "crf", wanted, 0);
            quality = wanted;
        }
        bitsPerSecond = rate;
    }

    // The frame the encoder takes for `planar`, a 4:2:0 picture of the session's size.
    AVFrame *inputFrame(AVFrame *planar, std::unique_ptr<AVFrame, FrameDeleter> &upload)
    {
        if (input == Input::Planar)
            return planar;
        if (av_frame_make_writable(semiPlanar.get()) < 0)
            return nullptr;
        libyuv::I420ToNV12(planar->data[0], planar->linesize[0], planar->data[1],
                           planar->linesize[1], planar->data[2], planar->linesize[2],
                           semiPlanar->data[0], semiPlanar->linesize[0], semiPlanar->data[1],
                           semiPlanar->linesize[1], planar->width, planar->height);
        if (input == Input::SemiPlanar)
            return semiPlanar.get();
        upload.reset(av_frame_alloc());
        if (!upload || av_hwframe_get_buffer(frames, upload.get(), 0) < 0 ||
            av_hwframe_transfer_data(upload.get(), semiPlanar.get(), 0) < 0)
            return nullptr;
        return upload.get();
    }
};

QList<QByteArray> H264FrameEncoder::defaultEncoders()
{
    return {"h264_vaapi", "h264_nvenc", "h264_qsv", "libx264", "libopenh264"};
}

H264FrameEncoder::H264FrameEncoder(QList<QByteArray> encoders) : m_encoders(std::move(encoders)) {}

H264FrameEncoder::~H264FrameEncoder()
{
    for (AVFrame *&frame : m_slots)
        av_frame_free(&frame);
}

QByteArray H264FrameEncoder::encoderName() const
{
    return m_session ? m_session->name : QByteArray();
}

bool H264FrameEncoder::prepare(const ScreenPixels &picture, int slot)
{
    if (slot < 0 || slot >= slotCount || picture.isNull() ||
        m_unavailable.load(std::memory_order_acquire))
        return false;
    // 4:2:0 needs whole pairs of rows and columns: an odd last one is left out.
    const int width = picture.width & ~1;
    const int height = picture.height & ~1;
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return false;
    AVFrame *&frame = m_slots[std::size_t(slot)];
    if (frame && (frame->width != width || frame->height != height))
        av_frame_free(&frame);
    if (!frame) {
        frame = av_frame_alloc();
        if (!frame)
            return false;
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            return false;
        }
    } else if (av_frame_make_writable(frame) < 0) {
        return false;
    }
    libyuv::ARGBToI420(picture.data, int(picture.bytesPerLine), frame->data[0], frame->linesize[0],
                       frame->data[1], frame->linesize[1], frame->data[2], frame->linesize[2],
                       width, height);
    return true;
}

void H264FrameEncoder::steer(const Steering &steering)
{
    m_steering = steering;
}

void H264FrameEncoder::openSession(int width, int height)
{
    m_session.reset();
    if (width == m_failedWidth && height == m_failedHeight)
        return;
    const qint64 rate =
        m_steering.bitsPerSecond > 0 ? m_steering.bitsPerSecond : defaultBitsPerSecond;
    // The encoders that are not there say so at length, and x264 tells its statistics when it
    // closes: only the one chosen is told of, and errors.
    av_log_set_level(AV_LOG_FATAL);
    for (const QByteArray &name : m_encoders) {
        auto session = std::make_unique<Session>();
        if (session->open(name, width, height, rate)) {
            m_session = std::move(session);
            break;
        }
    }
    av_log_set_level(AV_LOG_ERROR);
    if (!m_session) {
        qWarning() << "No H.264 encoder opened at" << width << "x" << height
                   << "; the browser gets JPEG frames";
        m_failedWidth = width;
        m_failedHeight = height;
        m_unavailable.store(true, std::memory_order_release);
        return;
    }
    qInfo().noquote() << "Browser screen stream: H.264 through" << m_session->name << "at" << width
                      << "x" << height;
}

QByteArray H264FrameEncoder::encodePrepared(int slot, int quality)
{
    (void)quality;
    if (slot < 0 || slot >= slotCount || !m_slots[std::size_t(slot)])
        return {};
    AVFrame *planar = m_slots[std::size_t(slot)];
    if (!m_session || m_session->context->width != planar->width ||
        m_session->context->height != planar->height) {
        openSession(planar->width, planar->height);
        if (!m_session)
            return {};
    }
    m_session->steer(m_steering);
    std::unique_ptr<AVFrame, FrameDeleter> upload;
    AVFrame *input = m_session->inputFrame(planar, upload);
    if (!input)
        return {};
    const auto elapsed = std::chrono::steady_clock::now() - m_start;
    input->pts = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    input->pict_type = m_steering.keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    m_steering.keyFrame = false;
    const bool refining = m_steering.refine;
    if (avcodec_send_frame(m_session->context, input) < 0) {
        // An encoder that refuses a picture is not trusted with the next: a new one starts
        // on a key frame.
        m_session.reset();
        return {};
    }
    QByteArray accessUnit;
    bool key = false;
    qint64 pts = input->pts;
    AVPacket *packet = m_session->packet;
    while (avcodec_receive_packet(m_session->context, packet) >= 0) {
        accessUnit.append(reinterpret_cast<const char *>(packet->data), packet->size);
        key = key || (packet->flags & AV_PKT_FLAG_KEY) != 0;
        pts = packet->pts;
        av_packet_unref(packet);
    }
    if (accessUnit.isEmpty())
        return {};
    VideoFrame::Header header;
    header.keyFrame = key;
    header.refining = refining;
    header.sequence = m_sequence++;
    header.timestampUs = quint64(std::max<qint64>(pts, 0));
    return VideoFrame::build(header, accessUnit);
}
