#include "X11MonitorList.h"

#include "ScreenChoice.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

X11MonitorList::X11MonitorList(std::string displayName)
    : m_displayName(std::move(displayName)), m_owned(true)
{}

X11MonitorList::X11MonitorList(Display *display) : m_display(display), m_openAttempted(true) {}

X11MonitorList::~X11MonitorList()
{
    if (m_owned && m_display)
        XCloseDisplay(m_display);
}

Display *X11MonitorList::display()
{
    if (!m_display && !m_openAttempted) {
        // One attempt only: a missing server is not knocked on at every frame.
        m_openAttempted = true;
        m_display = XOpenDisplay(m_displayName.empty() ? nullptr : m_displayName.c_str());
    }
    return m_display;
}

std::vector<Monitor> X11MonitorList::monitors()
{
    Display *connection = display();
    return connection ? query(connection, &m_names) : std::vector<Monitor>{};
}

std::optional<DesktopPoint> X11MonitorList::pointer()
{
    Display *connection = display();
    return connection ? queryPointer(connection) : std::nullopt;
}

std::vector<Monitor> X11MonitorList::query(Display *display, NameCache *names)
{
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const Monitor whole{
        "screen", {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)}, true};
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Asking an older server for its monitors would end the program with a protocol error.
    if (!XRRQueryExtension(display, &eventBase, &errorBase) ||
        !XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5))
        return {whole};
    int count = 0;
    XRRMonitorInfo *infos = XRRGetMonitors(display, root, True, &count);
    if (!infos)
        return {whole};
    std::vector<Monitor> monitors;
    monitors.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo &info = infos[i];
        if (info.width <= 0 || info.height <= 0)
            continue;
        std::string name;
        const auto known = names ? names->find(info.name) : NameCache::iterator();
        if (names && known != names->end()) {
            name = known->second;
        } else if (char *atomName = info.name ? XGetAtomName(display, info.name) : nullptr) {
            name = atomName;
            XFree(atomName);
            if (names && names->size() < 256)
                names->emplace(info.name, name);
        }
        if (name.empty())
            name = "monitor-" + std::to_string(i + 1);
        monitors.push_back(
            {std::move(name), {info.x, info.y, info.width, info.height}, info.primary != 0});
    }
    XRRFreeMonitors(infos);
    if (monitors.empty())
        return {whole};
    return primaryFirst(std::move(monitors));
}

std::optional<DesktopPoint> X11MonitorList::queryPointer(Display *display)
{
    Window rootReturn = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &child, &rootX, &rootY,
                       &winX, &winY, &mask))
        return std::nullopt;
    return DesktopPoint{rootX, rootY};
}

std::unique_ptr<MonitorList> createPlatformMonitorList()
{
    return std::make_unique<X11MonitorList>();
}
