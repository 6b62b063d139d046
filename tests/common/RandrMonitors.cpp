/*
 * Each call opens a connection of its own, sends one RandR monitor request to the default root
 * window, syncs and disconnects. No state survives between calls, so a monitor is found again by
 * its name, interned as an atom both to set and to delete it.
 */
#include "RandrMonitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

struct OwnConnection
{
    explicit OwnConnection(const std::string &name)
        : display(XOpenDisplay(name.empty() ? nullptr : name.c_str()))
    {}
    ~OwnConnection()
    {
        if (display)
            XCloseDisplay(display);
    }
    Display *display;
};

} // namespace

bool setRandrMonitor(const std::string &displayName, const std::string &name, int x, int y,
                     int width, int height, bool primary, bool takeOutput)
{
    OwnConnection c(displayName);
    if (!c.display)
        return false;
    const Window root = DefaultRootWindow(c.display);
    // The monitor and its output list share one block, so the single XFree below releases both.
    XRRMonitorInfo *monitor = XRRAllocateMonitor(c.display, takeOutput ? 1 : 0);
    if (!monitor)
        return false;
    monitor->name = XInternAtom(c.display, name.c_str(), False);
    monitor->primary = primary ? True : False;
    monitor->x = x;
    monitor->y = y;
    monitor->width = width;
    monitor->height = height;
    // About 96 dots per inch.
    monitor->mwidth = width * 254 / 960;
    // Multiplying first matters in integers: 1080 * 254 / 960 gives 285 mm, while 254 / 960 alone
    // would be 0.
    monitor->mheight = height * 254 / 960;
    bool ok = true;
    if (takeOutput) {
        XRRScreenResources *resources = XRRGetScreenResourcesCurrent(c.display, root);
        // Without an output to take, nothing is set and the call returns false.
        ok = resources && resources->noutput > 0;
        if (ok)
            monitor->outputs[0] = resources->outputs[0];
        if (resources)
            XRRFreeScreenResources(resources);
    }
    if (ok)
        XRRSetMonitor(c.display, root, monitor);
    XFree(monitor);
    XSync(c.display, False);
    return ok;
}

bool deleteRandrMonitor(const std::string &displayName, const std::string &name)
{
    OwnConnection c(displayName);
    if (!c.display)
        return false;
    XRRDeleteMonitor(c.display, DefaultRootWindow(c.display),
                     XInternAtom(c.display, name.c_str(), False));
    XSync(c.display, False);
    return true;
}
