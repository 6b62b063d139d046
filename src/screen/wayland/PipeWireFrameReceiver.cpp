#include "PipeWireFrameReceiver.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char *formatName(spa_video_format format)
{
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
        return "BGRx";
    case SPA_VIDEO_FORMAT_BGRA:
        return "BGRA";
    default:
        return "other";
    }
}

} // namespace

// Everything PipeWire: the thread loop, the connection and the stream, and the callbacks that
// run on the loop's thread.
struct PipeWireFrameReceiver::Stream
{
    Stream(PipeWireFrameReceiver *owner, std::shared_ptr<LatestFrame> frames)
        : owner(owner), frames(std::move(frames))
    {
        pw_init(nullptr, nullptr);
    }

    ~Stream()
    {
        stop();
        pw_deinit();
    }

    bool start(int fd, std::uint32_t nodeId, bool active);
    void stop();
    void setActive(bool active);
    void end(const QString &reason);
    void onParamChanged(std::uint32_t id, const spa_pod *param);
    void onProcess();
    void copyFrame(const spa_data &data);

    static void coreError(void *data, std::uint32_t id, int seq, int res, const char *message);
    static void stateChanged(void *data, pw_stream_state old, pw_stream_state state,
                             const char *error);
    static void paramChanged(void *data, std::uint32_t id, const spa_pod *param);
    static void process(void *data);

    PipeWireFrameReceiver *owner;
    std::shared_ptr<LatestFrame> frames;
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_stream *stream = nullptr;
    spa_hook coreListener{};
    spa_hook streamListener{};
    spa_video_info_raw format{};
    bool formatKnown = false;
    bool wasStreaming = false;
    bool ended = false; // loop thread only
    std::atomic<std::uint64_t> received{0};
};

bool PipeWireFrameReceiver::Stream::start(int fd, std::uint32_t nodeId, bool active)
{
    loop = pw_thread_loop_new("screen-stream", nullptr);
    if (!loop)
        return false;
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    if (!context || pw_thread_loop_start(loop) < 0)
        return false;

    pw_thread_loop_lock(loop);
    const int ownFd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    core = ownFd < 0 ? nullptr : pw_context_connect_fd(context, ownFd, nullptr, 0);
    if (!core) {
        pw_thread_loop_unlock(loop);
        return false;
    }
    static const pw_core_events coreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = &coreError;
        return events;
    }();
    pw_core_add_listener(core, &coreListener, &coreEvents, this);

    stream = pw_stream_new(core, "Kelvo Remote Server screen",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!stream) {
        pw_thread_loop_unlock(loop);
        return false;
    }
    static const pw_stream_events streamEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &stateChanged;
        events.param_changed = &paramChanged;
        events.process = &process;
        return events;
    }();
    pw_stream_add_listener(stream, &streamListener, &streamEvents, this);

    // Only the layouts the rest of the stream path reads as they are: 32 bits a pixel, blue
    // first. Any size and rate the compositor likes.
    std::uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_rectangle defaultSize{1920, 1080};
    spa_rectangle minSize{1, 1};
    spa_rectangle maxSize{16384, 16384};
    spa_fraction defaultRate{0, 1};
    spa_fraction minRate{0, 1};
    spa_fraction maxRate{1000, 1};
    const spa_pod *params[1];
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
    const int connected = pw_stream_connect(
        stream, PW_DIRECTION_INPUT, nodeId,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     (active ? 0 : PW_STREAM_FLAG_INACTIVE)),
        params, 1);
    pw_thread_loop_unlock(loop);
    return connected >= 0;
}

void PipeWireFrameReceiver::Stream::stop()
{
    // Stopping the loop joins its thread; what is left is torn down from here alone.
    if (loop)
        pw_thread_loop_stop(loop);
    if (stream) {
        spa_hook_remove(&streamListener);
        pw_stream_destroy(stream);
        stream = nullptr;
    }
    if (core) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
        core = nullptr;
    }
    if (context) {
        pw_context_destroy(context);
        context = nullptr;
    }
    if (loop) {
        pw_thread_loop_destroy(loop);
        loop = nullptr;
    }
    frames->clear();
}

void PipeWireFrameReceiver::Stream::setActive(bool active)
{
    pw_thread_loop_lock(loop);
    pw_stream_set_active(stream, active);
    // What a paused stream showed may be long gone when it resumes.
    if (!active)
        frames->clear();
    pw_thread_loop_unlock(loop);
}

void PipeWireFrameReceiver::Stream::end(const QString &reason)
{
    if (ended)
        return;
    ended = true;
    frames->clear();
    emit owner->ended(reason);
}

void PipeWireFrameReceiver::Stream::coreError(void *data, std::uint32_t id, int, int res,
                                              const char *message)
{
    auto *self = static_cast<Stream *>(data);
    if (id != PW_ID_CORE)
        return;
    self->end(res == -EPIPE ? QStringLiteral("the PipeWire connection was closed")
                            : QStringLiteral("PipeWire failed: ") + QString::fromUtf8(message));
}

void PipeWireFrameReceiver::Stream::stateChanged(void *data, pw_stream_state, pw_stream_state state,
                                                 const char *error)
{
    auto *self = static_cast<Stream *>(data);
    if (state == PW_STREAM_STATE_STREAMING || state == PW_STREAM_STATE_PAUSED)
        self->wasStreaming = true;
    if (state == PW_STREAM_STATE_ERROR) {
        self->end(QStringLiteral("the screen stream failed: ") +
                  QString::fromUtf8(error ? error : "no reason given"));
    } else if (state == PW_STREAM_STATE_UNCONNECTED && self->wasStreaming) {
        self->end(QStringLiteral("the desktop stopped the screen stream"));
    }
}

void PipeWireFrameReceiver::Stream::paramChanged(void *data, std::uint32_t id, const spa_pod *param)
{
    static_cast<Stream *>(data)->onParamChanged(id, param);
}

void PipeWireFrameReceiver::Stream::onParamChanged(std::uint32_t id, const spa_pod *param)
{
    if (id != SPA_PARAM_Format || !param)
        return;
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    spa_video_info_raw info{};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_video_raw_parse(param, &info) < 0 || info.size.width == 0 ||
        info.size.height == 0) {
        end(QStringLiteral("the desktop offered the screen in a format this program cannot read"));
        return;
    }
    format = info;
    formatKnown = true;

    // Plain memory the compositor fills (or a memfd it shares): no GPU buffers, which would
    // need a GPU to read them back.
    std::uint8_t buffer[256];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    const spa_pod *params[1];
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(stream, params, 1);
    emit owner->formatChanged(int(info.size.width), int(info.size.height),
                              QString::fromLatin1(formatName(info.format)));
}

void PipeWireFrameReceiver::Stream::process(void *data)
{
    static_cast<Stream *>(data)->onProcess();
}

void PipeWireFrameReceiver::Stream::onProcess()
{
    // Only the newest buffer matters; older ones go straight back to the compositor.
    pw_buffer *newest = nullptr;
    while (pw_buffer *next = pw_stream_dequeue_buffer(stream)) {
        if (newest)
            pw_stream_queue_buffer(stream, newest);
        newest = next;
    }
    if (!newest)
        return;
    if (formatKnown && newest->buffer->n_datas > 0)
        copyFrame(newest->buffer->datas[0]);
    pw_stream_queue_buffer(stream, newest);
}

void PipeWireFrameReceiver::Stream::copyFrame(const spa_data &data)
{
    const spa_chunk *chunk = data.chunk;
    if (!data.data || !chunk || chunk->size == 0 || (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
        return; // a buffer that only moved the pointer's metadata, or a damaged one
    const int width = int(format.size.width);
    const int height = int(format.size.height);
    const std::ptrdiff_t rowBytes = std::ptrdiff_t(width) * 4;
    const std::ptrdiff_t stride = chunk->stride > 0 ? chunk->stride : rowBytes;
    if (stride < rowBytes ||
        std::size_t(chunk->offset) + std::size_t(stride) * height > data.maxsize)
        return;

    LatestFrame::Frame &frame = frames->back();
    frame.width = width;
    frame.height = height;
    frame.bytesPerLine = rowBytes;
    frame.pixels.resize(std::size_t(rowBytes) * height);
    const auto *source = static_cast<const std::uint8_t *>(data.data) + chunk->offset;
    if (stride == rowBytes) {
        std::memcpy(frame.pixels.data(), source, frame.pixels.size());
    } else {
        for (int row = 0; row < height; ++row)
            std::memcpy(frame.pixels.data() + row * rowBytes, source + row * stride, rowBytes);
    }
    frames->publish();
    received.fetch_add(1, std::memory_order_relaxed);
}

PipeWireFrameReceiver::PipeWireFrameReceiver(std::shared_ptr<LatestFrame> frames,
                                             std::shared_ptr<StreamDemand> demand, QObject *parent)
    : QObject(parent), m_frames(std::move(frames)), m_demand(std::move(demand))
{
    m_demand->setListener([this](bool wanted) { follow(wanted); });
}

PipeWireFrameReceiver::~PipeWireFrameReceiver()
{
    m_demand->setListener({});
    stop();
}

void PipeWireFrameReceiver::follow(bool wanted)
{
    const std::lock_guard lock(m_streamMutex);
    if (m_stream)
        m_stream->setActive(wanted);
}

void PipeWireFrameReceiver::start(int fd, std::uint32_t nodeId)
{
    stop();
    bool started = false;
    {
        const std::lock_guard lock(m_streamMutex);
        m_stream = std::make_unique<Stream>(this, m_frames);
        // A hold taken or dropped from here on waits for the lock, and follows then.
        started = m_stream->start(fd, nodeId, m_demand->wanted());
        if (!started)
            m_stream.reset();
    }
    if (!started)
        emit ended(QStringLiteral("could not connect to the desktop's PipeWire stream"));
}

void PipeWireFrameReceiver::stop()
{
    {
        const std::lock_guard lock(m_streamMutex);
        m_stream.reset();
    }
    m_frames->clear();
}

std::uint64_t PipeWireFrameReceiver::framesReceived() const
{
    const std::lock_guard lock(m_streamMutex);
    return m_stream ? m_stream->received.load(std::memory_order_relaxed) : 0;
}
