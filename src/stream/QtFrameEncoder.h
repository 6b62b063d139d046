#pragma once

#include "FrameEncoder.h"

#include <array>

// Frames through Qt's JPEG writer: the fallback where TurboJPEG is not available (the Windows
// builds). The picture is wrapped as an image, not copied; preparing only keeps the view.
class QtFrameEncoder : public FrameEncoder
{
public:
    bool prepare(const ScreenPixels &picture, int slot) override;
    QByteArray encodePrepared(int slot, int quality) override;

private:
    std::array<ScreenPixels, slotCount> m_prepared{};
};
