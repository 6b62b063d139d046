#include "WaylandKeyboardLayout.h"

#include <QDebug>
#include <QSocketNotifier>

#include <wayland-client.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The layout only needs a keyboard's keymap: every other event is taken and dropped, since
// libwayland insists on a handler for each.
void ignoreEnter(void *, wl_keyboard *, std::uint32_t, wl_surface *, wl_array *) {}
void ignoreLeave(void *, wl_keyboard *, std::uint32_t, wl_surface *) {}
void ignoreKey(void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ignoreModifiers(void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t, std::uint32_t)
{}
void ignoreRepeatInfo(void *, wl_keyboard *, std::int32_t, std::int32_t) {}
void ignoreSeatName(void *, wl_seat *, const char *) {}

// The keymap's text from the file the compositor shares; empty when it cannot be read.
std::string readKeymap(int fd, std::uint32_t size)
{
    if (size == 0)
        return {};
    // Private: from version 7 of the keyboard the compositor may share the file read-only.
    void *mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return {};
    const auto *text = static_cast<const char *>(mapped);
    std::string keymap(text, strnlen(text, size));
    munmap(mapped, size);
    return keymap;
}

} // namespace

std::unique_ptr<WaylandKeyboardLayout> WaylandKeyboardLayout::connect(const char *displayName)
{
    wl_display *display = wl_display_connect(displayName);
    if (!display)
        return nullptr;
    return std::unique_ptr<WaylandKeyboardLayout>(new WaylandKeyboardLayout(display));
}

WaylandKeyboardLayout::WaylandKeyboardLayout(wl_display *display) : m_display(display)
{
    static const wl_registry_listener registryListener{&onGlobal, &onGlobalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this,
                     &WaylandKeyboardLayout::dispatch);
    flush();
}

WaylandKeyboardLayout::~WaylandKeyboardLayout()
{
    delete m_notifier;
    if (m_keyboard)
        wl_keyboard_destroy(m_keyboard);
    if (m_seat)
        wl_seat_destroy(m_seat);
    wl_registry_destroy(m_registry);
    wl_display_disconnect(m_display);
}

int WaylandKeyboardLayout::evdevCodeFor(std::uint32_t keysym) const
{
    return m_index ? m_index->evdevCodeFor(keysym) : 0;
}

void WaylandKeyboardLayout::dispatch()
{
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    if (wl_display_read_events(m_display) < 0) {
        // The compositor went away; the last layout it sent stays the best guess.
        m_notifier->setEnabled(false);
        return;
    }
    wl_display_dispatch_pending(m_display);
    flush();
}

void WaylandKeyboardLayout::flush()
{
    wl_display_flush(m_display);
}

void WaylandKeyboardLayout::onGlobal(void *data, wl_registry *registry, std::uint32_t name,
                                     const char *interface, std::uint32_t)
{
    auto *self = static_cast<WaylandKeyboardLayout *>(data);
    if (self->m_seat || std::strcmp(interface, wl_seat_interface.name) != 0)
        return;
    static const wl_seat_listener seatListener{&onCapabilities, &ignoreSeatName};
    // Version 1 is all this needs: capabilities and the keyboard's keymap.
    self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    self->m_seatName = name;
    wl_seat_add_listener(self->m_seat, &seatListener, self);
}

void WaylandKeyboardLayout::onGlobalRemove(void *data, wl_registry *, std::uint32_t name)
{
    auto *self = static_cast<WaylandKeyboardLayout *>(data);
    if (!self->m_seat || name != self->m_seatName)
        return;
    if (self->m_keyboard)
        wl_keyboard_destroy(self->m_keyboard);
    self->m_keyboard = nullptr;
    wl_seat_destroy(self->m_seat);
    self->m_seat = nullptr;
}

void WaylandKeyboardLayout::onCapabilities(void *data, wl_seat *seat, std::uint32_t capabilities)
{
    auto *self = static_cast<WaylandKeyboardLayout *>(data);
    const bool hasKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (hasKeyboard && !self->m_keyboard) {
        static const wl_keyboard_listener keyboardListener{
            &onKeymap, &ignoreEnter, &ignoreLeave, &ignoreKey, &ignoreModifiers, &ignoreRepeatInfo};
        self->m_keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(self->m_keyboard, &keyboardListener, self);
    } else if (!hasKeyboard && self->m_keyboard) {
        wl_keyboard_destroy(self->m_keyboard);
        self->m_keyboard = nullptr;
    }
}

void WaylandKeyboardLayout::onKeymap(void *data, wl_keyboard *, std::uint32_t format, int fd,
                                     std::uint32_t size)
{
    auto *self = static_cast<WaylandKeyboardLayout *>(data);
    const std::string text =
        format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 ? readKeymap(fd, size) : std::string();
    close(fd);
    auto index = XkbKeymapIndex::fromText(text);
    if (!index) {
        qWarning() << "The desktop sent a keyboard layout that could not be read";
        return;
    }
    self->m_index = std::move(index);
    emit self->layoutChanged();
}
