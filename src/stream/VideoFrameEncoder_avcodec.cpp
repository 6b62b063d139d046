#include "FrameEncoder.h"
#include "H264FrameEncoder.h"

std::unique_ptr<FrameEncoder> createVideoFrameEncoder()
{
    return std::make_unique<H264FrameEncoder>();
}
