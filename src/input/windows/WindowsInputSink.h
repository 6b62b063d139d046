#pragma once

#include "InputSink.h"

// Injects input records with SendInput: one batch is one SendInput call. Free of Qt, so it
// also builds on its own with MinGW-w64. Given a screen selection, an absolute move lands on the
// area it shows in the monitor layout of the moment, carried over as a position on the whole
// virtual desktop (MOUSEEVENTF_VIRTUALDESK); without one, on the primary monitor.
class WindowsInputSink : public InputSink
{
public:
    void send(std::span<const InputRecord> batch, InputOrigin origin) override;
    void aimAbsoluteMovesAt(std::shared_ptr<ScreenSelection> selection) override;

private:
    std::shared_ptr<ScreenSelection> m_selection;
};
