#include "WindowsMonitorList.h"

#include "ScreenChoice.h"

#include <windows.h>

#include <string>

namespace {

std::string utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

BOOL CALLBACK collect(HMONITOR handle, HDC, LPRECT, LPARAM context)
{
    auto &monitors = *reinterpret_cast<std::vector<Monitor> *>(context);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(handle, &info))
        return TRUE;
    std::string name = utf8(info.szDevice);
    // "\\.\DISPLAY1": the prefix says nothing to a user.
    constexpr std::string_view devicePrefix = "\\\\.\\";
    if (name.starts_with(devicePrefix))
        name.erase(0, devicePrefix.size());
    if (name.empty())
        name = "monitor-" + std::to_string(monitors.size() + 1);
    const RECT &r = info.rcMonitor;
    monitors.push_back({std::move(name),
                        {r.left, r.top, r.right - r.left, r.bottom - r.top},
                        (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    return TRUE;
}

} // namespace

std::vector<Monitor> WindowsMonitorList::monitors()
{
    std::vector<Monitor> monitors;
    EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&monitors));
    return primaryFirst(std::move(monitors));
}

std::optional<DesktopPoint> WindowsMonitorList::pointer()
{
    POINT position{};
    if (!GetCursorPos(&position))
        return std::nullopt;
    return DesktopPoint{position.x, position.y};
}

std::unique_ptr<MonitorList> createPlatformMonitorList()
{
    return std::make_unique<WindowsMonitorList>();
}
