#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
struct wl_display;
struct wl_output;
struct wl_registry;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

// A pointer and a keyboard of our own on a compositor that lets a client make them (the
// wlroots desktops: zwlr_virtual_pointer_v1 and zwp_virtual_keyboard_v1), as a Wayland client
// of its own served from the event loop of the thread that created it. Requests are buffered
// until flush(); one flush a batch.
class VirtualInputClient : public QObject
{
    Q_OBJECT

public:
    // Connects to the compositor WAYLAND_DISPLAY names (or the one given) and makes both
    // devices; null when it cannot be reached or offers either protocol not.
    static std::unique_ptr<VirtualInputClient> connect(const char *displayName = nullptr);
    ~VirtualInputClient() override;

    bool isConnected() const { return m_connected; }
    // Each output's place and size in the compositor's logical coordinates, in the order the
    // compositor announced them.
    std::vector<QRect> outputs() const;
    // What all outputs cover together; empty before the compositor named any.
    QRect layoutBounds() const;

    // A move longer than the desktop is cut to its size.
    void motion(double dx, double dy);
    // A position in `layout` coordinates, which must lie in layoutBounds().
    void motionAbsolute(QPoint position);
    void button(int evdevButton, bool down);
    // axis 0 vertical (positive steps scroll down), 1 horizontal (positive scroll right).
    void axisDiscrete(std::uint32_t axis, int steps);
    // Gives the keyboard a keymap in XKB's text format; false when it could not be shared.
    bool keymap(const std::string &text);
    void key(int evdevCode, bool down);
    void modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                   std::uint32_t group);
    // Sends what was buffered.
    void flush();

signals:
    // The compositor closed the connection or refused a request; nothing reaches it any more.
    void disconnected(const QString &reason);

private:
    struct Output
    {
        wl_output *output = nullptr;
        std::uint32_t name = 0;
        QPoint position;
        QSize mode;
        int scale = 1;
    };

    explicit VirtualInputClient(wl_display *display);
    bool setUp();
    void dispatch();
    void lose(const QString &reason);
    std::uint32_t now() const;

    static void onGlobal(void *data, wl_registry *registry, std::uint32_t name,
                         const char *interface, std::uint32_t version);
    static void onGlobalRemove(void *data, wl_registry *registry, std::uint32_t name);
    static void onGeometry(void *data, wl_output *output, std::int32_t x, std::int32_t y,
                           std::int32_t, std::int32_t, std::int32_t, const char *, const char *,
                           std::int32_t);
    static void onMode(void *data, wl_output *output, std::uint32_t flags, std::int32_t width,
                       std::int32_t height, std::int32_t);
    static void onScale(void *data, wl_output *output, std::int32_t factor);

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    zwlr_virtual_pointer_manager_v1 *m_pointerManager = nullptr;
    zwp_virtual_keyboard_manager_v1 *m_keyboardManager = nullptr;
    zwlr_virtual_pointer_v1 *m_pointer = nullptr;
    zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
    std::vector<std::unique_ptr<Output>> m_outputs;
    QSocketNotifier *m_readable = nullptr;
    QSocketNotifier *m_writable = nullptr;
    bool m_connected = true;
};
