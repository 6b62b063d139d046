#pragma once

#include <QString>

// The kind of desktop session this program runs in.
enum class DesktopSessionKind {
    X11,
    Wayland,
    None // neither an X display nor a Wayland compositor is named
};

// Decides from the environment's XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY. The session
// type says it when it is "x11" or "wayland"; otherwise (a terminal session, a service
// manager) a named Wayland compositor wins over an X display, since a Wayland desktop also
// names its Xwayland server, whose XTest and screen reach only X11 programs.
DesktopSessionKind desktopSessionKind(const QString &sessionType, const QString &waylandDisplay,
                                      const QString &x11Display);

// How a Wayland desktop takes input: as a client of the compositor with a virtual pointer and
// keyboard of its own, where the compositor offers them (the wlroots desktops, whose portal has
// no remote desktop of its own: one that answers there is another desktop's back-end, which the
// portal falls back on and which cannot drive this compositor), else through the desktop
// portal's remote desktop (GNOME, KDE Plasma).
enum class WaylandInputWay { Portal, VirtualDevices };

WaylandInputWay waylandInputWay(bool compositorMakesVirtualDevices);
