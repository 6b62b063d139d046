// What a wlroots compositor itself delivers through its screencopy protocol, for the end-to-end
// test to set the server's frame rate beside, on the same desktop in the same run: a client that
// copies the first output into shared memory, each copy after the first waiting for damage, the
// pointer drawn in, and only counts the copies.
//
//   wlr-screencopy-reference frames SECONDS
//       Prints "frames N seconds S fps F": the copies that were ready within SECONDS after the
//       first one.
//
// Exit code 1 when the compositor cannot be reached, copies no screen in shared memory, or
// refuses a copy.

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

double now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

struct Copier
{
    wl_shm *shm = nullptr;
    zwlr_screencopy_manager_v1 *manager = nullptr;
    std::uint32_t version = 0;
    wl_output *output = nullptr;

    zwlr_screencopy_frame_v1 *frame = nullptr;
    wl_buffer *buffer = nullptr;
    bool offered = false;
    std::uint32_t format = 0, width = 0, height = 0, stride = 0;
    bool first = true;
    bool failed = false;
    double firstAt = 0;
    long counted = 0;
    double until = 0;
};

void onGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
              std::uint32_t version)
{
    auto *copier = static_cast<Copier *>(data);
    if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
        copier->version = std::min(version, 3u);
        copier->manager = static_cast<zwlr_screencopy_manager_v1 *>(wl_registry_bind(
            registry, name, &zwlr_screencopy_manager_v1_interface, copier->version));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        copier->shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && !copier->output) {
        copier->output =
            static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 1));
    }
}
void onGlobalRemove(void *, wl_registry *, std::uint32_t) {}

void copy(Copier *copier)
{
    if (!copier->offered) {
        copier->failed = true;
        return;
    }
    if (!copier->buffer) {
        const std::size_t size = std::size_t(copier->stride) * copier->height;
        const int fd = memfd_create("screencopy-reference", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, off_t(size)) != 0) {
            copier->failed = true;
            return;
        }
        wl_shm_pool *pool = wl_shm_create_pool(copier->shm, fd, std::int32_t(size));
        copier->buffer = wl_shm_pool_create_buffer(pool, 0, std::int32_t(copier->width),
                                                   std::int32_t(copier->height),
                                                   std::int32_t(copier->stride), copier->format);
        wl_shm_pool_destroy(pool);
        close(fd);
    }
    if (copier->first || copier->version < 2)
        zwlr_screencopy_frame_v1_copy(copier->frame, copier->buffer);
    else
        zwlr_screencopy_frame_v1_copy_with_damage(copier->frame, copier->buffer);
}

void onBuffer(void *data, zwlr_screencopy_frame_v1 *, std::uint32_t format, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride)
{
    auto *copier = static_cast<Copier *>(data);
    if (format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888) {
        copier->offered = true;
        copier->format = format;
        copier->width = width;
        copier->height = height;
        copier->stride = stride;
    }
    if (copier->version < 3)
        copy(copier);
}
void onFlags(void *, zwlr_screencopy_frame_v1 *, std::uint32_t) {}
void capture(Copier *copier);
void onReady(void *data, zwlr_screencopy_frame_v1 *, std::uint32_t, std::uint32_t, std::uint32_t)
{
    auto *copier = static_cast<Copier *>(data);
    zwlr_screencopy_frame_v1_destroy(copier->frame);
    copier->frame = nullptr;
    if (copier->first) {
        copier->first = false;
        copier->firstAt = now();
        copier->until += copier->firstAt;
    } else if (now() <= copier->until) {
        ++copier->counted;
    }
    capture(copier);
}
void onFailed(void *data, zwlr_screencopy_frame_v1 *)
{
    static_cast<Copier *>(data)->failed = true;
}
void onDamage(void *, zwlr_screencopy_frame_v1 *, std::uint32_t, std::uint32_t, std::uint32_t,
              std::uint32_t)
{}
void onDmabuf(void *, zwlr_screencopy_frame_v1 *, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onBufferDone(void *data, zwlr_screencopy_frame_v1 *)
{
    copy(static_cast<Copier *>(data));
}

void capture(Copier *copier)
{
    static const zwlr_screencopy_frame_v1_listener listener{
        &onBuffer, &onFlags, &onReady, &onFailed, &onDamage, &onDmabuf, &onBufferDone};
    copier->offered = false;
    copier->frame = zwlr_screencopy_manager_v1_capture_output(copier->manager, 1, copier->output);
    zwlr_screencopy_frame_v1_add_listener(copier->frame, &listener, copier);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || std::strcmp(argv[1], "frames") != 0) {
        std::fprintf(stderr, "usage: %s frames SECONDS\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wlr-screencopy-reference: no compositor\n");
        return 1;
    }
    Copier copier;
    copier.until = seconds;
    static const wl_registry_listener registryListener{&onGlobal, &onGlobalRemove};
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &copier);
    if (wl_display_roundtrip(display) < 0 || !copier.manager || !copier.shm || !copier.output) {
        std::fprintf(stderr, "wlr-screencopy-reference: the compositor copies no screen\n");
        return 1;
    }
    capture(&copier);
    // The first copy within 10 s, then the window.
    const double giveUp = now() + 10;
    while (!copier.failed && (copier.first ? now() < giveUp : now() < copier.until)) {
        wl_display_flush(display);
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        const double end = copier.first ? giveUp : copier.until;
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        const int waitMs = std::max(1, int((end - now()) * 1000));
        if (poll(&fd, 1, waitMs) > 0) {
            if (wl_display_read_events(display) < 0)
                break;
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0)
            break;
    }
    if (copier.failed || copier.first) {
        std::fprintf(stderr, "wlr-screencopy-reference: %s\n",
                     copier.first ? "no copy came" : "the compositor refused a copy");
        return 1;
    }
    std::printf("frames %ld seconds %.3f fps %.2f\n", copier.counted, seconds,
                double(copier.counted) / seconds);
    return 0;
}
