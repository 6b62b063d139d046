#include "FrameEncoder.h"
#include "TurboJpegFrameEncoder.h"

std::unique_ptr<FrameEncoder> createFrameEncoder()
{
    return std::make_unique<TurboJpegFrameEncoder>();
}
