#pragma once

#include "InputSink.h"

// Injects input records with SendInput: one batch is one SendInput call. Free of Qt, so it
// also builds on its own with MinGW-w64.
class WindowsInputSink : public InputSink
{
public:
    void send(std::span<const InputRecord> batch, InputOrigin origin) override;
};
