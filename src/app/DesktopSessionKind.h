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

// How a Wayland desktop takes input: through the desktop portal's remote desktop (GNOME, KDE
// Plasma), or as a client of the compositor with a virtual pointer and keyboard of its own (the
// wlroots desktops, whose portal has no remote desktop). The portal wins where both are there:
// it is the way the desktop asks the user.
enum class WaylandInputWay { Portal, VirtualDevices };

WaylandInputWay waylandInputWay(bool compositorMakesVirtualDevices, bool portalHasRemoteDesktop);
