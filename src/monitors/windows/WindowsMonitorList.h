#pragma once

#include "MonitorList.h"

// The monitors as EnumDisplayMonitors lists them, named by their device ("DISPLAY1"), asked
// anew at every call (no window, so no WM_DISPLAYCHANGE; the call is cheap and local). The
// pointer from GetCursorPos. Free of Qt.
class WindowsMonitorList : public MonitorList
{
public:
    std::vector<Monitor> monitors() override;
    std::optional<DesktopPoint> pointer() override;
};
