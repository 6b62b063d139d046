#include "WindowsInputSink.h"

#include "WindowsMonitorList.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// A relative move is added to the cursor position in 32-bit arithmetic, after the system's
// pointer acceleration may have doubled it twice: a delta near the 32-bit limit then wraps and
// sends the pointer to the opposite edge (Wine does exactly that). No desktop is this wide, so
// a longer move still ends at the edge it heads for, even at the slowest pointer speed (1/32).
constexpr LONG relativeMoveLimit = 1 << 24;

LONG limitRelative(std::int32_t delta, std::uint32_t flags)
{
    if (flags & MouseFlag::Absolute)
        return delta;
    return std::clamp<LONG>(delta, -relativeMoveLimit, relativeMoveLimit);
}

// MOUSEEVENTF_VIRTUALDESK: 0..65535 span the virtual desktop, not the primary monitor.
constexpr DWORD virtualDeskFlag = 0x4000;

// The virtual-desktop position (0..65535) of the centre of desktop pixel `pixel` of an axis
// that starts at `origin` and is `length` pixels long.
LONG virtualDeskPosition(int pixel, int origin, int length)
{
    if (length <= 0)
        return 0;
    const long long position = ((2LL * (pixel - origin) + 1) * 65536) / (2LL * length);
    return static_cast<LONG>(std::clamp<long long>(position, 0, 65535));
}

INPUT toInput(const InputRecord &record)
{
    INPUT input{};
    if (record.type == InputRecord::Type::Mouse) {
        input.type = INPUT_MOUSE;
        input.mi.dx = limitRelative(record.mi.dx, record.mi.dwFlags);
        input.mi.dy = limitRelative(record.mi.dy, record.mi.dwFlags);
        input.mi.mouseData = record.mi.mouseData;
        input.mi.dwFlags = record.mi.dwFlags;
    } else {
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = record.ki.wVk;
        input.ki.wScan = record.ki.wScan;
        input.ki.dwFlags = record.ki.dwFlags;
    }
    return input;
}

// Carries an absolute move of the 0..65535 range onto the area the selection shows.
void aimAt(ScreenSelection &selection, MOUSEINPUT &move)
{
    WindowsMonitorList list;
    const std::vector<Monitor> monitors = list.monitors();
    const std::optional<DesktopPoint> pointer =
        selection.followsPointer() ? list.pointer() : std::nullopt;
    const DesktopRect area = selection.areaIn(monitors, pointer, {}).rect;
    if (area.isEmpty())
        return;
    const DesktopPoint target = absolutePoint(area, move.dx, move.dy);
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    move.dx = virtualDeskPosition(target.x, left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    move.dy = virtualDeskPosition(target.y, top, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    move.dwFlags |= virtualDeskFlag;
}

} // namespace

void WindowsInputSink::aimAbsoluteMovesAt(std::shared_ptr<ScreenSelection> selection)
{
    m_selection = std::move(selection);
}

void WindowsInputSink::send(std::span<const InputRecord> batch, InputOrigin)
{
    if (batch.empty())
        return;
    // Pointer operations and single keys fit on the stack; only text needs the heap.
    constexpr std::size_t localCapacity = 8;
    std::array<INPUT, localCapacity> local;
    std::vector<INPUT> heap;
    INPUT *inputs = local.data();
    if (batch.size() > localCapacity) {
        heap.resize(batch.size());
        inputs = heap.data();
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        inputs[i] = toInput(batch[i]);
        if (m_selection && inputs[i].type == INPUT_MOUSE &&
            (inputs[i].mi.dwFlags & MouseFlag::Absolute) &&
            (inputs[i].mi.dwFlags & MouseFlag::Move))
            aimAt(*m_selection, inputs[i].mi);
    }
    SendInput(static_cast<UINT>(batch.size()), inputs, sizeof(INPUT));
}
