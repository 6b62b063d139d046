// What a wlroots compositor itself allows, for the end-to-end test to set the server's input
// latency beside, on the same desktop in the same run: a client that moves the pointer
// straight through the compositor's virtual-pointer protocol, with nothing between a line and
// the request.
//
//   wlr-pointer-reference input
//       Prints "ready" once its virtual pointer exists, then for every "X Y" line on standard
//       input (the layout's coordinates) sends one absolute move and flushes.
//
// Exit code 1 when the compositor cannot be reached or makes no virtual pointer.

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

struct Globals
{
    wl_seat *seat = nullptr;
    zwlr_virtual_pointer_manager_v1 *manager = nullptr;
    wl_output *output = nullptr;
    int width = 0;
    int height = 0;
};

void onGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
              std::uint32_t)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat) {
        globals->seat =
            static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        globals->manager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && !globals->output) {
        globals->output =
            static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 1));
    }
}
void onGlobalRemove(void *, wl_registry *, std::uint32_t) {}

void onGeometry(void *, wl_output *, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                std::int32_t, const char *, const char *, std::int32_t)
{}
void onMode(void *data, wl_output *, std::uint32_t flags, std::int32_t width, std::int32_t height,
            std::int32_t)
{
    auto *globals = static_cast<Globals *>(data);
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        globals->width = width;
        globals->height = height;
    }
}
void onDone(void *, wl_output *) {}
void onScale(void *, wl_output *, std::int32_t) {}

std::uint32_t nowMs()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return std::uint32_t(time.tv_sec * 1000 + time.tv_nsec / 1000000);
}

} // namespace

int main()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wlr-pointer-reference: no compositor\n");
        return 1;
    }
    Globals globals;
    static const wl_registry_listener registryListener{&onGlobal, &onGlobalRemove};
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    wl_display_roundtrip(display);
    if (!globals.manager || !globals.output) {
        std::fprintf(stderr, "wlr-pointer-reference: no virtual pointer or no output\n");
        return 1;
    }
    static const wl_output_listener outputListener{&onGeometry, &onMode, &onDone,
                                                   &onScale,    nullptr, nullptr};
    wl_output_add_listener(globals.output, &outputListener, &globals);
    zwlr_virtual_pointer_v1 *pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
    wl_display_roundtrip(display);
    if (globals.width <= 0 || globals.height <= 0) {
        std::fprintf(stderr, "wlr-pointer-reference: the output has no mode\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int x = 0;
    int y = 0;
    while (std::scanf("%d %d", &x, &y) == 2) {
        zwlr_virtual_pointer_v1_motion_absolute(pointer, nowMs(), std::uint32_t(x),
                                                std::uint32_t(y), std::uint32_t(globals.width - 1),
                                                std::uint32_t(globals.height - 1));
        zwlr_virtual_pointer_v1_frame(pointer);
        if (wl_display_flush(display) < 0)
            return 1;
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
