#pragma once

#include "MonitorList.h"

// A layout and a pointer set by hand: for tests of what follows the monitors.
class FakeMonitorList : public MonitorList
{
public:
    std::vector<Monitor> monitors() override { return layout; }
    std::optional<DesktopPoint> pointer() override { return pointerAt; }

    std::vector<Monitor> layout;
    std::optional<DesktopPoint> pointerAt;
};
