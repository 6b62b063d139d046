#pragma once

#include "LatestFrame.h"
#include "ScreenGrabber.h"

#include <memory>

// The grab from a screen-cast stream: the newest frame the stream delivered, scaled into the
// caller's buffer. The stream shows one monitor, chosen by the user in the desktop's dialog,
// so the frame is the whole desktop as far as the stream goes, whatever the toolkit's primary
// screen is. Before the first frame and after the stream ended there is nothing to grab.
class StreamScreenGrabber : public ScreenGrabber
{
public:
    explicit StreamScreenGrabber(std::shared_ptr<const LatestFrame> frames);

    bool grab(const GrabRequest &request, std::uint8_t *pixels,
              std::ptrdiff_t bytesPerLine) override;
    DesktopRect desktopRect() override;
    bool followsPrimaryScreen() const override { return false; }

private:
    std::shared_ptr<const LatestFrame> m_frames;
};
