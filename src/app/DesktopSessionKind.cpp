#include "DesktopSessionKind.h"

DesktopSessionKind desktopSessionKind(const QString &sessionType, const QString &waylandDisplay,
                                      const QString &x11Display)
{
    if (sessionType == QLatin1String("wayland"))
        return DesktopSessionKind::Wayland;
    if (sessionType == QLatin1String("x11"))
        return DesktopSessionKind::X11;
    if (!waylandDisplay.isEmpty())
        return DesktopSessionKind::Wayland;
    if (!x11Display.isEmpty())
        return DesktopSessionKind::X11;
    return DesktopSessionKind::None;
}

WaylandInputWay waylandInputWay(bool compositorMakesVirtualDevices)
{
    return compositorMakesVirtualDevices ? WaylandInputWay::VirtualDevices
                                         : WaylandInputWay::Portal;
}
