#pragma once

#include "InputSink.h"

#include <vector>

// Keeps every batch it is given, in order, so tests and benchmarks can see exactly which
// records were injected, how they were grouped into calls and for whom.
class RecordingInputSink : public InputSink
{
public:
    void send(std::span<const InputRecord> batch, InputOrigin origin) override
    {
        batches.emplace_back(batch.begin(), batch.end());
        origins.push_back(origin);
    }
    void discardPending(InputOrigin origin) override { discarded.push_back(origin); }

    std::vector<std::vector<InputRecord>> batches;
    std::vector<InputOrigin> origins; // one per batch
    std::vector<InputOrigin> discarded;
};
