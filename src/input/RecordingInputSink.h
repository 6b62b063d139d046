#pragma once

#include "InputSink.h"

#include <vector>

// Keeps every batch it is given, in order, so tests and benchmarks can see exactly which
// records were injected and how they were grouped into calls.
class RecordingInputSink : public InputSink
{
public:
    void send(std::span<const InputRecord> batch) override
    {
        batches.emplace_back(batch.begin(), batch.end());
    }

    std::vector<std::vector<InputRecord>> batches;
};
