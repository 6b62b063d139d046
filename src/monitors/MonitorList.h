#pragma once

#include "DesktopGeometry.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// One monitor as the platform lays the desktop out.
struct Monitor
{
    std::string name; // the platform's own: an output name on X11, "DISPLAY1" on Windows
    DesktopRect rect;
    bool primary = false;
    bool operator==(const Monitor &) const = default;
};

// The monitors of the desktop and where the pointer is. Free of Qt. A list is used from one
// thread at a time; on X11 it reads over a connection of that thread.
class MonitorList
{
public:
    virtual ~MonitorList() = default;
    // The monitors as they are laid out now, the primary first; empty when the platform tells
    // none (the caller then takes the whole desktop).
    virtual std::vector<Monitor> monitors() = 0;
    // The pointer's position on the desktop; nothing when it cannot be read.
    virtual std::optional<DesktopPoint> pointer() = 0;
};

// The list of the platform the program was built for (EnumDisplayMonitors on Windows, RandR
// monitors on X11), with a connection of its own opened on first use.
std::unique_ptr<MonitorList> createPlatformMonitorList();
