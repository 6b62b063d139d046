#pragma once

#include "InputSink.h"

// Injects nothing: stands in where the desktop cannot be reached (no X display), so the
// rest of the program runs unchanged.
class NullInputSink : public InputSink
{
public:
    void send(std::span<const InputRecord>, InputOrigin) override {}
};
