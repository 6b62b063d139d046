#pragma once

#include "KeyboardLayout.h"
#include "XkbKeymapIndex.h"

#include <QObject>

#include <memory>
#include <optional>

class QSocketNotifier;
struct wl_display;
struct wl_keyboard;
struct wl_registry;
struct wl_seat;

// The keyboard layout of a Wayland desktop, read the way any Wayland program learns it: the
// seat's keyboard sends its XKB keymap (again whenever it changes). A connection of its own
// to the compositor, served from the event loop of the thread that created it; it shows no
// window, so the desktop never gives it focus and the active group counts as the first one.
class WaylandKeyboardLayout : public QObject, public KeyboardLayout
{
    Q_OBJECT

public:
    // Connects to the compositor that WAYLAND_DISPLAY names (or the one given); null when it
    // cannot.
    static std::unique_ptr<WaylandKeyboardLayout> connect(const char *displayName = nullptr);
    ~WaylandKeyboardLayout() override;

    bool isKnown() const override { return m_index.has_value(); }
    int evdevCodeFor(std::uint32_t keysym) const override;

signals:
    // A keymap arrived and was understood.
    void layoutChanged();

private:
    explicit WaylandKeyboardLayout(wl_display *display);
    void dispatch();
    void flush();

    static void onGlobal(void *data, wl_registry *registry, std::uint32_t name,
                         const char *interface, std::uint32_t version);
    static void onGlobalRemove(void *data, wl_registry *registry, std::uint32_t name);
    static void onCapabilities(void *data, wl_seat *seat, std::uint32_t capabilities);
    static void onKeymap(void *data, wl_keyboard *keyboard, std::uint32_t format, int fd,
                         std::uint32_t size);

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    std::uint32_t m_seatName = 0;
    wl_keyboard *m_keyboard = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    std::optional<XkbKeymapIndex> m_index;
};
