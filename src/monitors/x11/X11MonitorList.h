#pragma once

#include "MonitorList.h"

#include <map>
#include <string>

typedef struct _XDisplay Display;

// The RandR monitors of an X server (XRRGetMonitors, RandR 1.5), asked anew at every call: one
// round trip, and no layout is ever stale, not even for monitors defined by hand (a monitor
// set or deleted by a client reaches no other client as an event). A server without RandR 1.5
// shows one monitor, its whole root window.
class X11MonitorList : public MonitorList
{
public:
    // A connection of its own to the named display (the environment's when empty), opened on
    // first use.
    explicit X11MonitorList(std::string displayName = {});
    // Someone else's connection, used on its thread; it must outlive the list.
    explicit X11MonitorList(Display *display);
    ~X11MonitorList() override;
    X11MonitorList(const X11MonitorList &) = delete;
    X11MonitorList &operator=(const X11MonitorList &) = delete;

    std::vector<Monitor> monitors() override;
    std::optional<DesktopPoint> pointer() override;

    // Monitor names by their atom: an atom keeps its name for the server's life.
    using NameCache = std::map<unsigned long, std::string>;

    // The monitors of the default screen of `display`, the primary first. With `names`, a
    // monitor's name is asked of the server only the first time its atom is seen.
    static std::vector<Monitor> query(Display *display, NameCache *names = nullptr);
    // The pointer on the default screen of `display`.
    static std::optional<DesktopPoint> queryPointer(Display *display);

private:
    Display *display();

    std::string m_displayName;
    Display *m_display = nullptr;
    bool m_owned = false;
    bool m_openAttempted = false;
    NameCache m_names;
};
