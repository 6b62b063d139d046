#include "FrameEncoder.h"
#include "QtFrameEncoder.h"

std::unique_ptr<FrameEncoder> createFrameEncoder()
{
    return std::make_unique<QtFrameEncoder>();
}
