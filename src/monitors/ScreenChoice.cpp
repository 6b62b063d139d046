#include "ScreenChoice.h"

#include <algorithm>

namespace {

constexpr std::string_view monitorPrefix = "monitor:";

const Monitor *primaryOf(const std::vector<Monitor> &monitors)
{
    const auto marked =
        std::find_if(monitors.begin(), monitors.end(), [](const Monitor &m) { return m.primary; });
    if (marked != monitors.end())
        return &*marked;
    return monitors.empty() ? nullptr : &monitors.front();
}

} // namespace

ScreenChoice ScreenChoice::parse(std::string_view text)
{
    if (text == "all")
        return {Kind::AllMonitors, {}};
    if (text == "pointer")
        return {Kind::FollowPointer, {}};
    if (text.starts_with(monitorPrefix) && text.size() > monitorPrefix.size())
        return {Kind::Monitor, std::string(text.substr(monitorPrefix.size()))};
    return {};
}

std::string ScreenChoice::toString() const
{
    switch (kind) {
    case Kind::AllMonitors:
        return "all";
    case Kind::FollowPointer:
        return "pointer";
    case Kind::Monitor:
        return std::string(monitorPrefix) + monitor;
    case Kind::Primary:
        break;
    }
    return "primary";
}

std::vector<Monitor> primaryFirst(std::vector<Monitor> monitors)
{
    std::stable_partition(monitors.begin(), monitors.end(),
                          [](const Monitor &m) { return m.primary; });
    return monitors;
}

DesktopRect boundingBox(const std::vector<Monitor> &monitors)
{
    if (monitors.empty())
        return {};
    int left = monitors.front().rect.x;
    int top = monitors.front().rect.y;
    int right = left + monitors.front().rect.width;
    int bottom = top + monitors.front().rect.height;
    for (const Monitor &m : monitors) {
        left = std::min(left, m.rect.x);
        top = std::min(top, m.rect.y);
        right = std::max(right, m.rect.x + m.rect.width);
        bottom = std::max(bottom, m.rect.y + m.rect.height);
    }
    return {left, top, right - left, bottom - top};
}

ScreenArea resolveScreen(const ScreenChoice &choice, const std::vector<Monitor> &monitors,
                         std::optional<DesktopPoint> pointer, DesktopRect desktop)
{
    const Monitor *primary = primaryOf(monitors);
    if (!primary)
        return {desktop, false};
    switch (choice.kind) {
    case ScreenChoice::Kind::AllMonitors:
        return {boundingBox(monitors), false};
    case ScreenChoice::Kind::FollowPointer:
        if (pointer) {
            for (const Monitor &m : monitors) {
                if (m.rect.contains(pointer->x, pointer->y))
                    return {m.rect, false};
            }
        }
        break;
    case ScreenChoice::Kind::Monitor: {
        const auto named = std::find_if(monitors.begin(), monitors.end(),
                                        [&](const Monitor &m) { return m.name == choice.monitor; });
        if (named != monitors.end())
            return {named->rect, false};
        return {primary->rect, true};
    }
    case ScreenChoice::Kind::Primary:
        break;
    }
    return {primary->rect, false};
}

DesktopPoint absolutePoint(DesktopRect area, std::int32_t ax, std::int32_t ay)
{
    const auto along = [](int origin, int length, std::int32_t position) {
        const std::int64_t clamped = std::clamp<std::int64_t>(position, 0, 65535);
        return origin + static_cast<int>(clamped * length / 65536);
    };
    return {along(area.x, area.width, ax), along(area.y, area.height, ay)};
}
