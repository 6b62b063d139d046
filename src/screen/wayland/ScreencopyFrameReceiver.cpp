#include "ScreencopyFrameReceiver.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <QDebug>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A copy the compositor refused is asked for again after this long, not at once.
constexpr std::int64_t retryMs = 250;
// Copies that wait for damage came with version 2, the list of buffer kinds ending in
// buffer_done with version 3.
constexpr std::uint32_t newestVersion = 3;

std::int64_t nowMs()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return std::int64_t(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// Bytes blue, green, red and a fourth in memory, as a LatestFrame holds them.
bool readable(std::uint32_t format)
{
    return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888;
}

void ignoreOutputDone(void *, wl_output *) {}
void ignoreOutputScale(void *, wl_output *, std::int32_t) {}
void ignoreOutputName(void *, wl_output *, const char *) {}
void ignoreOutputDescription(void *, wl_output *, const char *) {}

} // namespace

struct ScreencopyFrameReceiver::Output
{
    wl_output *output = nullptr;
    std::uint32_t name = 0;
    QPoint position;
    QSize mode;
};

// One shared-memory buffer the compositor copies into, kept while the output keeps its size.
struct ScreencopyFrameReceiver::Buffer
{
    wl_buffer *buffer = nullptr;
    void *data = MAP_FAILED;
    std::size_t size = 0;
    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
    int stride = 0;

    ~Buffer()
    {
        if (buffer)
            wl_buffer_destroy(buffer);
        if (data != MAP_FAILED)
            munmap(data, size);
    }

    static std::unique_ptr<Buffer> make(wl_shm *shm, std::uint32_t format, int width, int height,
                                        int stride)
    {
        auto made = std::make_unique<Buffer>();
        made->size = std::size_t(stride) * std::size_t(height);
        const int fd = memfd_create("kelvo-screencopy", MFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        if (ftruncate(fd, off_t(made->size)) != 0) {
            ::close(fd);
            return nullptr;
        }
        made->data = mmap(nullptr, made->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (made->data == MAP_FAILED) {
            ::close(fd);
            return nullptr;
        }
        wl_shm_pool *pool = wl_shm_create_pool(shm, fd, std::int32_t(made->size));
        made->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
        wl_shm_pool_destroy(pool);
        ::close(fd);
        made->format = format;
        made->width = width;
        made->height = height;
        made->stride = stride;
        return made;
    }
};

std::unique_ptr<ScreencopyFrameReceiver>
ScreencopyFrameReceiver::connect(std::shared_ptr<LatestFrame> frames,
                                 std::shared_ptr<StreamDemand> demand, QPoint outputAt,
                                 const char *displayName)
{
    wl_display *display = wl_display_connect(displayName);
    if (!display)
        return nullptr;
    std::unique_ptr<ScreencopyFrameReceiver> receiver(
        new ScreencopyFrameReceiver(display, std::move(frames), std::move(demand)));
    if (!receiver->setUp(outputAt))
        return nullptr;
    return receiver;
}

ScreencopyFrameReceiver::ScreencopyFrameReceiver(wl_display *display,
                                                 std::shared_ptr<LatestFrame> frames,
                                                 std::shared_ptr<StreamDemand> demand)
    : m_display(display), m_frames(std::move(frames)), m_demand(std::move(demand))
{}

bool ScreencopyFrameReceiver::setUp(QPoint outputAt)
{
    static const wl_registry_listener registryListener{&onGlobal, &onGlobalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    // The globals, then what the outputs say of themselves.
    if (wl_display_roundtrip(m_display) < 0 || !m_manager || !m_shm || m_outputs.empty() ||
        wl_display_roundtrip(m_display) < 0)
        return false;
    const auto chosen = std::find_if(m_outputs.begin(), m_outputs.end(), [&](const auto &output) {
        return output->position == outputAt;
    });
    const Output &output = chosen != m_outputs.end() ? **chosen : *m_outputs.front();
    m_output = output.output;
    m_outputPosition = output.position;
    m_outputSize = output.mode;
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        return false;
    m_thread = std::thread([this] { run(); });
    m_demand->setListener([this](bool) { wake(); });
    return true;
}

ScreencopyFrameReceiver::~ScreencopyFrameReceiver()
{
    // Once the listener is gone no hold wakes the thread any more.
    m_demand->setListener({});
    if (m_thread.joinable()) {
        m_stopping = true;
        wake();
        m_thread.join();
    }
    m_frames->clear();
    if (m_frame)
        zwlr_screencopy_frame_v1_destroy(m_frame);
    m_buffer.reset();
    for (const auto &output : m_outputs)
        wl_output_destroy(output->output);
    if (m_manager)
        zwlr_screencopy_manager_v1_destroy(m_manager);
    if (m_shm)
        wl_shm_destroy(m_shm);
    if (m_registry)
        wl_registry_destroy(m_registry);
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void ScreencopyFrameReceiver::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void ScreencopyFrameReceiver::run()
{
    bool wasWanted = false;
    while (!m_stopping) {
        const bool wanted = m_demand->wanted();
        if (!wanted && wasWanted) {
            // Nobody reads: no copy waits on the compositor, and no stale picture is kept.
            endFrame();
            m_frames->clear();
            m_fresh = true;
        }
        wasWanted = wanted;
        int timeoutMs = -1;
        if (wanted && !m_frame && !m_unusable) {
            const std::int64_t wait = m_retryAtMs - nowMs();
            if (wait <= 0)
                capture();
            else
                timeoutMs = int(wait);
        }

        while (wl_display_prepare_read(m_display) != 0)
            wl_display_dispatch_pending(m_display);
        wl_display_flush(m_display);
        pollfd fds[2] = {{wl_display_get_fd(m_display), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
            wl_display_cancel_read(m_display);
            break;
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (wl_display_read_events(m_display) < 0) {
                qWarning() << "Screen copy: the compositor closed the connection; the screen "
                              "stream stops";
                break;
            }
        } else {
            wl_display_cancel_read(m_display);
        }
        if (wl_display_dispatch_pending(m_display) < 0) {
            qWarning() << "Screen copy: the compositor refused a request; the screen stream "
                          "stops";
            break;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &count, sizeof count);
        }
    }
    endFrame();
    m_frames->clear();
}

void ScreencopyFrameReceiver::capture()
{
    static const zwlr_screencopy_frame_v1_listener frameListener{
        &onBuffer, &onFlags, &onReady, &onFailed, &onDamage, &onDmabuf, &onBufferDone};
    m_offeredShm = false;
    m_yInverted = false;
    // The pointer drawn in: a phone aiming at the screen needs to see it.
    m_frame = zwlr_screencopy_manager_v1_capture_output(m_manager, 1, m_output);
    zwlr_screencopy_frame_v1_add_listener(m_frame, &frameListener, this);
}

void ScreencopyFrameReceiver::copy()
{
    if (!m_frame)
        return;
    if (!m_offeredShm) {
        if (!m_unusable) {
            qWarning() << "Screen copy: the compositor offers no shared-memory copy in a 32-bit "
                          "RGB format; the screen stream stays empty";
        }
        m_unusable = true;
        endFrame();
        return;
    }
    if (!m_buffer || m_buffer->format != m_offeredFormat || m_buffer->width != m_offeredWidth ||
        m_buffer->height != m_offeredHeight || m_buffer->stride != m_offeredStride) {
        m_buffer.reset();
        m_buffer =
            Buffer::make(m_shm, m_offeredFormat, m_offeredWidth, m_offeredHeight, m_offeredStride);
        if (!m_buffer) {
            qWarning() << "Screen copy: no shared memory for the copy:" << std::strerror(errno);
            endFrame();
            m_retryAtMs = nowMs() + retryMs;
            return;
        }
    }
    if (m_version >= 2 && !m_fresh)
        zwlr_screencopy_frame_v1_copy_with_damage(m_frame, m_buffer->buffer);
    else
        zwlr_screencopy_frame_v1_copy(m_frame, m_buffer->buffer);
}

void ScreencopyFrameReceiver::publish()
{
    LatestFrame::Frame &frame = m_frames->back();
    frame.width = m_buffer->width;
    frame.height = m_buffer->height;
    frame.bytesPerLine = std::ptrdiff_t(m_buffer->width) * 4;
    frame.pixels.resize(std::size_t(frame.bytesPerLine) * std::size_t(frame.height));
    const auto *source = static_cast<const std::uint8_t *>(m_buffer->data);
    if (m_buffer->stride == frame.bytesPerLine && !m_yInverted) {
        std::memcpy(frame.pixels.data(), source, frame.pixels.size());
    } else {
        for (int row = 0; row < frame.height; ++row) {
            const int from = m_yInverted ? frame.height - 1 - row : row;
            std::memcpy(frame.pixels.data() + std::ptrdiff_t(row) * frame.bytesPerLine,
                        source + std::ptrdiff_t(from) * m_buffer->stride,
                        std::size_t(frame.bytesPerLine));
        }
    }
    m_frames->publish();
    ++m_framesReceived;
}

void ScreencopyFrameReceiver::endFrame()
{
    if (m_frame)
        zwlr_screencopy_frame_v1_destroy(m_frame);
    m_frame = nullptr;
}

void ScreencopyFrameReceiver::onGlobal(void *data, wl_registry *registry, std::uint32_t name,
                                       const char *interface, std::uint32_t version)
{
    auto *self = static_cast<ScreencopyFrameReceiver *>(data);
    if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 &&
        !self->m_manager) {
        self->m_version = std::min(version, newestVersion);
        self->m_manager = static_cast<zwlr_screencopy_manager_v1 *>(wl_registry_bind(
            registry, name, &zwlr_screencopy_manager_v1_interface, self->m_version));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->m_shm) {
        self->m_shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        static const wl_output_listener outputListener{
            [](void *output, wl_output *, std::int32_t x, std::int32_t y, std::int32_t,
               std::int32_t, std::int32_t, const char *, const char *,
               std::int32_t) { static_cast<Output *>(output)->position = QPoint(x, y); },
            [](void *output, wl_output *, std::uint32_t flags, std::int32_t width,
               std::int32_t height, std::int32_t) {
                if (flags & WL_OUTPUT_MODE_CURRENT)
                    static_cast<Output *>(output)->mode = QSize(width, height);
            },
            &ignoreOutputDone,
            &ignoreOutputScale,
            &ignoreOutputName,
            &ignoreOutputDescription};
        auto output = std::make_unique<Output>();
        output->name = name;
        output->output = static_cast<wl_output *>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
        wl_output_add_listener(output->output, &outputListener, output.get());
        self->m_outputs.push_back(std::move(output));
    }
}

// An output that goes keeps its object here: copies of it then fail and are asked for again.
void ScreencopyFrameReceiver::onGlobalRemove(void *, wl_registry *, std::uint32_t) {}

void ScreencopyFrameReceiver::onBuffer(void *data, zwlr_screencopy_frame_v1 *, std::uint32_t format,
                                       std::uint32_t width, std::uint32_t height,
                                       std::uint32_t stride)
{
    auto *self = static_cast<ScreencopyFrameReceiver *>(data);
    if (readable(format) && width > 0 && height > 0 && width <= 16384 && height <= 16384 &&
        stride >= width * 4 && stride <= 4 * 16384 + 4096) {
        self->m_offeredShm = true;
        self->m_offeredFormat = format;
        self->m_offeredWidth = int(width);
        self->m_offeredHeight = int(height);
        self->m_offeredStride = int(stride);
    }
    // Before version 3 the one buffer kind is all the compositor names.
    if (self->m_version < 3)
        self->copy();
}

void ScreencopyFrameReceiver::onFlags(void *data, zwlr_screencopy_frame_v1 *, std::uint32_t flags)
{
    static_cast<ScreencopyFrameReceiver *>(data)->m_yInverted =
        flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}

void ScreencopyFrameReceiver::onReady(void *data, zwlr_screencopy_frame_v1 *, std::uint32_t,
                                      std::uint32_t, std::uint32_t)
{
    auto *self = static_cast<ScreencopyFrameReceiver *>(data);
    self->endFrame();
    self->m_fresh = false;
    self->m_failedOnce = false;
    self->publish();
}

void ScreencopyFrameReceiver::onFailed(void *data, zwlr_screencopy_frame_v1 *)
{
    auto *self = static_cast<ScreencopyFrameReceiver *>(data);
    if (!self->m_failedOnce)
        qWarning() << "Screen copy: the compositor could not copy the output; asking again";
    self->m_failedOnce = true;
    self->endFrame();
    self->m_fresh = true;
    self->m_retryAtMs = nowMs() + retryMs;
}

// Each copy takes the whole output: the LatestFrame's back buffer holds an older picture than the
// one the damage is counted from.
void ScreencopyFrameReceiver::onDamage(void *, zwlr_screencopy_frame_v1 *, std::uint32_t,
                                       std::uint32_t, std::uint32_t, std::uint32_t)
{}

void ScreencopyFrameReceiver::onDmabuf(void *, zwlr_screencopy_frame_v1 *, std::uint32_t,
                                       std::uint32_t, std::uint32_t)
{}

void ScreencopyFrameReceiver::onBufferDone(void *data, zwlr_screencopy_frame_v1 *)
{
    static_cast<ScreencopyFrameReceiver *>(data)->copy();
}
