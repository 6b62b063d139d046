#pragma once

#include "InputRecords.h"
#include "ScreenSelection.h"

#include <cstdint>
#include <memory>
#include <span>

// Who a batch is injected for, so that a sink that holds input back can drop what one phone
// still has waiting when that phone goes. 0 stands for nobody in particular.
using InputOrigin = std::uint64_t;

// Where built input records go. One call of send() is one batch: the records enter the
// desktop's input stream together, in order (one SendInput call on Windows).
class InputSink
{
public:
    virtual ~InputSink() = default;
    virtual void send(std::span<const InputRecord> batch, InputOrigin origin) = 0;
    // Drops whatever `origin` sent that has not been injected yet, and lets go of any key that
    // a dropped batch pressed without releasing it. Sinks that inject at once have nothing to
    // drop.
    virtual void discardPending(InputOrigin origin) { static_cast<void>(origin); }
    // Absolute moves land on the area `selection` shows from now on, instead of the primary
    // monitor. Sinks whose platform maps absolute moves itself (the portal, onto the stream the
    // user chose) leave it.
    virtual void aimAbsoluteMovesAt(std::shared_ptr<ScreenSelection> selection)
    {
        static_cast<void>(selection);
    }
};
