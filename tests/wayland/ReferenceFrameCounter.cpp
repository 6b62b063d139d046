#include "ReferenceFrameCounter.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

ReferenceFrameCounter::ReferenceFrameCounter()
{
    pw_init(nullptr, nullptr);
}

ReferenceFrameCounter::~ReferenceFrameCounter()
{
    if (m_loop)
        pw_thread_loop_stop(m_loop);
    if (m_stream) {
        spa_hook_remove(m_listener);
        pw_stream_destroy(m_stream);
    }
    if (m_core)
        pw_core_disconnect(m_core);
    if (m_context)
        pw_context_destroy(m_context);
    if (m_loop)
        pw_thread_loop_destroy(m_loop);
    delete m_listener;
    pw_deinit();
}

bool ReferenceFrameCounter::start(std::uint32_t nodeId, int maxFramesPerSecond)
{
    m_loop = pw_thread_loop_new("reference-stream", nullptr);
    if (!m_loop)
        return false;
    m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
    if (!m_context || pw_thread_loop_start(m_loop) < 0)
        return false;
    pw_thread_loop_lock(m_loop);
    m_core = pw_context_connect(m_context, nullptr, 0);
    if (!m_core) {
        pw_thread_loop_unlock(m_loop);
        return false;
    }
    m_stream = pw_stream_new(m_core, "reference consumer",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                               "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!m_stream) {
        pw_thread_loop_unlock(m_loop);
        return false;
    }
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.param_changed = &paramChanged;
        e.process = &process;
        return e;
    }();
    m_listener = new spa_hook{};
    pw_stream_add_listener(m_stream, m_listener, &events, this);

    std::uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_rectangle defaultSize{1920, 1080};
    spa_rectangle minSize{1, 1};
    spa_rectangle maxSize{16384, 16384};
    spa_fraction noRate{0, 1};
    spa_fraction maxRate{maxFramesPerSecond > 0 ? std::uint32_t(maxFramesPerSecond) : 1000u, 1};
    spa_fraction minRate{0, 1};
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(
        &builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&noRate, &minRate, &maxRate), 0);
    if (maxFramesPerSecond > 0) {
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_maxFramerate,
                            SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate), 0);
    }
    const spa_pod *params[1] = {
        static_cast<const spa_pod *>(spa_pod_builder_pop(&builder, &frame))};
    const int connected = pw_stream_connect(
        m_stream, PW_DIRECTION_INPUT, nodeId,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    pw_thread_loop_unlock(m_loop);
    return connected >= 0;
}

void ReferenceFrameCounter::paramChanged(void *data, std::uint32_t id, const spa_pod *param)
{
    auto *self = static_cast<ReferenceFrameCounter *>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    // The buffers the server asks for, so that the compositor fills the same kind.
    std::uint8_t buffer[256];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    const spa_pod *params[1];
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(self->m_stream, params, 1);
}

void ReferenceFrameCounter::process(void *data)
{
    auto *self = static_cast<ReferenceFrameCounter *>(data);
    while (pw_buffer *buffer = pw_stream_dequeue_buffer(self->m_stream)) {
        const spa_buffer *b = buffer->buffer;
        // A buffer that only moved the pointer's metadata carries no picture.
        if (b->n_datas > 0 && b->datas[0].chunk && b->datas[0].chunk->size > 0 &&
            !(b->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
            self->m_frames.fetch_add(1, std::memory_order_relaxed);
        pw_stream_queue_buffer(self->m_stream, buffer);
    }
}
