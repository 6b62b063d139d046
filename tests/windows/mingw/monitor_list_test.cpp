// WindowsMonitorList and the aimed WindowsInputSink through the real Windows API, on an X server
// of two monitors of different sizes (1920x1080 and 1280x1024; Xvfb stacks Xinerama heads at the
// origin): the list is what EnumDisplayMonitors and the system metrics say, the primary first;
// "ABS:0.5,0.5" aimed at each monitor in turn (the second one last) and at all of them lands at
// that area's centre.

#include "ScreenSelection.h"
#include "WindowsInputSink.h"
#include "WindowsMonitorList.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

int failures = 0;

void check(bool ok, const char *what)
{
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", what);
    if (!ok)
        ++failures;
}

POINT cursor()
{
    POINT p{};
    GetCursorPos(&p);
    return p;
}

// The centre as 0.5 of the 0..65535 range (32767) picks it, give or take the rounding of the
// virtual desktop's coordinates.
bool atCentreOf(POINT p, const DesktopRect &r)
{
    const long x = r.x + long(32767) * r.width / 65536;
    const long y = r.y + long(32767) * r.height / 65536;
    return std::labs(p.x - x) <= 1 && std::labs(p.y - y) <= 1;
}

} // namespace

int main()
{
    WindowsMonitorList list;
    const std::vector<Monitor> monitors = list.monitors();
    std::printf("%zu monitor(s), virtual desktop %d,%d %dx%d\n", monitors.size(),
                GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN));
    for (const Monitor &m : monitors)
        std::printf("  %s %d,%d %dx%d%s\n", m.name.c_str(), m.rect.x, m.rect.y, m.rect.width,
                    m.rect.height, m.primary ? " primary" : "");
    check(int(monitors.size()) == GetSystemMetrics(SM_CMONITORS),
          "as many monitors as the system counts");
    check(monitors.size() == 2 && monitors.back().rect.width == 1280 &&
              monitors.back().rect.height == 1024,
          "the second monitor is there, of its own size");
    check(!monitors.empty() && monitors.front().primary &&
              monitors.front().rect ==
                  DesktopRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)},
          "the primary comes first, at the origin, of the primary screen's size");
    bool named = true;
    for (const Monitor &m : monitors)
        named = named && !m.name.empty() && m.name.find('\\') == std::string::npos;
    check(named, "every monitor has a device name without its \\\\.\\ prefix");

    SetCursorPos(7, 9);
    const std::optional<DesktopPoint> pointer = list.pointer();
    check(pointer && *pointer == DesktopPoint{7, 9}, "the pointer is where it was put");

    WindowsInputSink sink;
    auto selection = std::make_shared<ScreenSelection>();
    sink.aimAbsoluteMovesAt(selection);
    const InputRecord centre =
        InputRecord::mouse({32767, 32767, 0, MouseFlag::Move | MouseFlag::Absolute});
    for (const Monitor &m : monitors) {
        selection->setChoice({ScreenChoice::Kind::Monitor, m.name});
        SetCursorPos(0, 0);
        sink.send({&centre, 1}, 0);
        const POINT p = cursor();
        std::printf("  %s: cursor at %ld,%ld\n", m.name.c_str(), p.x, p.y);
        check(atCentreOf(p, m.rect), "an absolute move aimed at a monitor lands at its centre");
    }
    selection->setChoice(ScreenChoice::parse("all"));
    SetCursorPos(0, 0);
    sink.send({&centre, 1}, 0);
    check(atCentreOf(cursor(), boundingBox(monitors)),
          "aimed at all monitors, it lands at the centre of their bounding box");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
