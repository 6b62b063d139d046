#pragma once

#include "FrameEncoder.h"

// Frames through Qt's JPEG writer: the fallback where TurboJPEG is not available (the Windows
// builds). The picture is wrapped as an image, not copied.
class QtFrameEncoder : public FrameEncoder
{
public:
    QByteArray encodeFrame(const ScreenPixels &picture, int quality) override;
};
