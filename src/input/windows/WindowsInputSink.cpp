#include "WindowsInputSink.h"

#include <windows.h>

#include <array>
#include <vector>

namespace {

INPUT toInput(const InputRecord &record)
{
    INPUT input{};
    if (record.type == InputRecord::Type::Mouse) {
        input.type = INPUT_MOUSE;
        input.mi.dx = record.mi.dx;
        input.mi.dy = record.mi.dy;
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
