#include "FrameEncoder.h"

std::unique_ptr<FrameEncoder> createVideoFrameEncoder()
{
    return nullptr;
}
