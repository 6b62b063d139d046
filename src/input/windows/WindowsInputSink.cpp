#include "WindowsInputSink.h"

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

} // namespace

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
    for (std::size_t i = 0; i < batch.size(); ++i)
        inputs[i] = toInput(batch[i]);
    SendInput(static_cast<UINT>(batch.size()), inputs, sizeof(INPUT));
}
