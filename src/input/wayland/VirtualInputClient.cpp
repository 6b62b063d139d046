#include "VirtualInputClient.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <QSocketNotifier>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// What one wheel notch scrolls in wl_pointer's axis units, as a mouse's wheel reports it.
constexpr double axisUnitsPerNotch = 15.0;

void ignoreDone(void *, wl_output *) {}
void ignoreOutputName(void *, wl_output *, const char *) {}
void ignoreOutputDescription(void *, wl_output *, const char *) {}

} // namespace

std::unique_ptr<VirtualInputClient> VirtualInputClient::connect(const char *displayName)
{
    wl_display *display = wl_display_connect(displayName);
    if (!display)
        return nullptr;
    std::unique_ptr<VirtualInputClient> client(new VirtualInputClient(display));
    if (!client->setUp())
        return nullptr;
    return client;
}

VirtualInputClient::VirtualInputClient(wl_display *display) : m_display(display) {}

bool VirtualInputClient::setUp()
{
    static const wl_registry_listener registryListener{&onGlobal, &onGlobalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    // The globals, then what the outputs say of themselves.
    if (wl_display_roundtrip(m_display) < 0 || !m_seat || !m_pointerManager || !m_keyboardManager)
        return false;
    m_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m_pointerManager, m_seat);
    m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_keyboardManager, m_seat);
    if (wl_display_roundtrip(m_display) < 0)
        return false;
    m_readable = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    QObject::connect(m_readable, &QSocketNotifier::activated, this, &VirtualInputClient::dispatch);
    m_writable = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    QObject::connect(m_writable, &QSocketNotifier::activated, this, &VirtualInputClient::flush);
    return true;
}

VirtualInputClient::~VirtualInputClient()
{
    delete m_readable;
    delete m_writable;
    if (m_keyboard)
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
    if (m_pointer)
        zwlr_virtual_pointer_v1_destroy(m_pointer);
    if (m_keyboardManager)
        zwp_virtual_keyboard_manager_v1_destroy(m_keyboardManager);
    if (m_pointerManager)
        zwlr_virtual_pointer_manager_v1_destroy(m_pointerManager);
    for (const auto &output : m_outputs)
        wl_output_destroy(output->output);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_connected)
        wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

std::vector<QRect> VirtualInputClient::outputs() const
{
    std::vector<QRect> rects;
    for (const auto &output : m_outputs) {
        if (!output->mode.isEmpty())
            rects.emplace_back(output->position, output->mode / std::max(1, output->scale));
    }
    return rects;
}

QRect VirtualInputClient::layoutBounds() const
{
    QRect bounds;
    for (const QRect &rect : outputs())
        bounds = bounds.united(rect);
    return bounds;
}

std::uint32_t VirtualInputClient::now() const
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return std::uint32_t(time.tv_sec * 1000 + time.tv_nsec / 1000000);
}

void VirtualInputClient::motion(double dx, double dy)
{
    if (!m_connected)
        return;
    // The protocol's fixed-point numbers wrap above 2^23; a move longer than the desktop is
    // wide ends at its edge all the same.
    const QRect bounds = layoutBounds();
    const double reachX = bounds.isEmpty() ? 65535.0 : double(bounds.width());
    const double reachY = bounds.isEmpty() ? 65535.0 : double(bounds.height());
    zwlr_virtual_pointer_v1_motion(m_pointer, now(),
                                   wl_fixed_from_double(std::clamp(dx, -reachX, reachX)),
                                   wl_fixed_from_double(std::clamp(dy, -reachY, reachY)));
    zwlr_virtual_pointer_v1_frame(m_pointer);
}

void VirtualInputClient::motionAbsolute(QPoint position)
{
    const QRect bounds = layoutBounds();
    if (!m_connected || bounds.isEmpty())
        return;
    // The compositor scales x / extent onto what its outputs cover together; an extent one
    // less than the size puts the last pixel at 1.0.
    const QPoint at = position - bounds.topLeft();
    zwlr_virtual_pointer_v1_motion_absolute(
        m_pointer, now(), std::uint32_t(std::clamp(at.x(), 0, bounds.width() - 1)),
        std::uint32_t(std::clamp(at.y(), 0, bounds.height() - 1)),
        std::uint32_t(std::max(1, bounds.width() - 1)),
        std::uint32_t(std::max(1, bounds.height() - 1)));
    zwlr_virtual_pointer_v1_frame(m_pointer);
}

void VirtualInputClient::button(int evdevButton, bool down)
{
    if (!m_connected)
        return;
    zwlr_virtual_pointer_v1_button(m_pointer, now(), std::uint32_t(evdevButton),
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED
                                        : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(m_pointer);
}

void VirtualInputClient::axisDiscrete(std::uint32_t axis, int steps)
{
    if (!m_connected || steps == 0)
        return;
    const std::uint32_t time = now();
    const std::uint32_t wlAxis =
        axis == 0 ? WL_POINTER_AXIS_VERTICAL_SCROLL : WL_POINTER_AXIS_HORIZONTAL_SCROLL;
    zwlr_virtual_pointer_v1_axis_source(m_pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(m_pointer, time, wlAxis,
                                          wl_fixed_from_double(axisUnitsPerNotch * steps), steps);
    zwlr_virtual_pointer_v1_frame(m_pointer);
}

bool VirtualInputClient::keymap(const std::string &text)
{
    if (!m_connected)
        return false;
    // The compositor maps the file; the text's closing zero is part of what it reads.
    const int fd = memfd_create("kelvo-keymap", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    const std::size_t size = text.size() + 1;
    bool written = ftruncate(fd, off_t(size)) == 0;
    std::size_t done = 0;
    while (written && done < size) {
        const ssize_t n = ::write(fd, text.c_str() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? std::size_t(n) : 0;
    }
    if (written)
        zwp_virtual_keyboard_v1_keymap(m_keyboard, XKB_KEYMAP_FORMAT_TEXT_V1, fd,
                                       std::uint32_t(size));
    ::close(fd);
    return written;
}

void VirtualInputClient::key(int evdevCode, bool down)
{
    if (!m_connected)
        return;
    zwp_virtual_keyboard_v1_key(m_keyboard, now(), std::uint32_t(evdevCode),
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED
                                     : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void VirtualInputClient::modifiers(std::uint32_t depressed, std::uint32_t latched,
                                   std::uint32_t locked, std::uint32_t group)
{
    if (!m_connected)
        return;
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, depressed, latched, locked, group);
}

void VirtualInputClient::flush()
{
    if (!m_connected)
        return;
    // A full socket takes the rest once the compositor has read some.
    if (wl_display_flush(m_display) >= 0) {
        m_writable->setEnabled(false);
        return;
    }
    if (errno == EAGAIN) {
        m_writable->setEnabled(true);
        return;
    }
    lose(QStringLiteral("the compositor closed the connection (%1)")
             .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

void VirtualInputClient::dispatch()
{
    if (!m_connected)
        return;
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0) {
        const int error = wl_display_get_error(m_display);
        lose(error == EPROTO ? QStringLiteral("the compositor refused a request of its virtual "
                                              "pointer or keyboard")
                             : QStringLiteral("the compositor closed the connection"));
        return;
    }
    flush();
}

void VirtualInputClient::lose(const QString &reason)
{
    if (!m_connected)
        return;
    m_connected = false;
    m_readable->setEnabled(false);
    m_writable->setEnabled(false);
    emit disconnected(reason);
}

void VirtualInputClient::onGlobal(void *data, wl_registry *registry, std::uint32_t name,
                                  const char *interface, std::uint32_t version)
{
    auto *self = static_cast<VirtualInputClient *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->m_seat) {
        self->m_seat =
            static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        self->m_pointerManager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        self->m_keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        static const wl_output_listener outputListener{&onGeometry,       &onMode,
                                                       &ignoreDone,       &onScale,
                                                       &ignoreOutputName, &ignoreOutputDescription};
        auto output = std::make_unique<Output>();
        output->name = name;
        // Version 2 tells the scale; the geometry and the mode are in every version.
        output->output = static_cast<wl_output *>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
        wl_output_add_listener(output->output, &outputListener, output.get());
        self->m_outputs.push_back(std::move(output));
    }
}

void VirtualInputClient::onGlobalRemove(void *data, wl_registry *, std::uint32_t name)
{
    auto *self = static_cast<VirtualInputClient *>(data);
    const auto gone = std::find_if(self->m_outputs.begin(), self->m_outputs.end(),
                                   [name](const auto &output) { return output->name == name; });
    if (gone == self->m_outputs.end())
        return;
    wl_output_destroy((*gone)->output);
    self->m_outputs.erase(gone);
}

void VirtualInputClient::onGeometry(void *data, wl_output *, std::int32_t x, std::int32_t y,
                                    std::int32_t, std::int32_t, std::int32_t, const char *,
                                    const char *, std::int32_t)
{
    static_cast<Output *>(data)->position = QPoint(x, y);
}

void VirtualInputClient::onMode(void *data, wl_output *, std::uint32_t flags, std::int32_t width,
                                std::int32_t height, std::int32_t)
{
    if (flags & WL_OUTPUT_MODE_CURRENT)
        static_cast<Output *>(data)->mode = QSize(width, height);
}

void VirtualInputClient::onScale(void *data, wl_output *, std::int32_t factor)
{
    static_cast<Output *>(data)->scale = std::max(1, factor);
}
