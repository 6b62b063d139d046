#pragma once

#include "MonitorList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which part of the desktop the phone sees and aims at.
struct ScreenChoice
{
    enum class Kind {
        Primary,       // the primary monitor, whatever it is now
        Monitor,       // one monitor by name; the primary while it is not there
        AllMonitors,   // the bounding box of every monitor as one picture
        FollowPointer, // the monitor the pointer is on
    };
    Kind kind = Kind::Primary;
    std::string monitor; // Kind::Monitor only

    // The form kept in the settings: "primary", "all", "pointer" or "monitor:" and a name.
    // Anything else reads as the primary monitor.
    static ScreenChoice parse(std::string_view text);
    std::string toString() const;
    bool operator==(const ScreenChoice &) const = default;
};

// What a choice shows in one layout.
struct ScreenArea
{
    DesktopRect rect;
    // A monitor was chosen by name and is not there: the primary stands in for it.
    bool chosenMonitorMissing = false;
};

// The monitors with the primary first (the first one stands for it when none is marked), the
// others in the platform's order.
std::vector<Monitor> primaryFirst(std::vector<Monitor> monitors);
DesktopRect boundingBox(const std::vector<Monitor> &monitors);

// The rectangle `choice` shows among `monitors`; `desktop` when there are none. A pointer off
// every monitor (or unknown) counts as being on the primary.
ScreenArea resolveScreen(const ScreenChoice &choice, const std::vector<Monitor> &monitors,
                         std::optional<DesktopPoint> pointer, DesktopRect desktop);

// The pixel of `area` at an absolute position of the platform's range, 0..65535 on each axis:
// x = area.x + ax * width / 65536, so 0 is the first column and 65535 the last.
DesktopPoint absolutePoint(DesktopRect area, std::int32_t ax, std::int32_t ay);
