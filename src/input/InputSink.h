#pragma once

#include "InputRecords.h"

#include <span>

// Where built input records go. One call of send() is one batch: the records enter the
// desktop's input stream together, in order (one SendInput call on Windows).
class InputSink
{
public:
    virtual ~InputSink() = default;
    virtual void send(std::span<const InputRecord> batch) = 0;
};
