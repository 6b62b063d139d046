#pragma once

#include "LatestFrame.h"
#include "ScreenGrabber.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The grab from a screen-cast stream: the newest frame the stream delivered, scaled into a
// buffer of the grabber's own (the stream's thread replaces its frames at will, so the picture
// is taken out of it under its lock). The stream shows one monitor, chosen by the user in the
// desktop's dialog, so the frame is the whole desktop as far as the stream goes, whatever the
// toolkit's primary screen is. The portal draws the pointer into the stream where it can, so
// drawPointer asks nothing more here. Before the first frame and after the stream ended there
// is nothing to grab. Nothing changed as long as the stream published no new frame. The grabber
// keeps `streamHold` (see StreamDemand) as long as itself, so the stream runs while it reads.
class StreamScreenGrabber : public ScreenGrabber
{
public:
    explicit StreamScreenGrabber(std::shared_ptr<const LatestFrame> frames,
                                 std::shared_ptr<void> streamHold = nullptr);

    ScreenPixels grab(const GrabRequest &request) override;
    DesktopRect desktopRect() override;
    bool followsPrimaryScreen() const override { return false; }
    bool changedSinceLastGrab() override;
    // Each frame the stream publishes, heard on the stream's thread.
    bool noticeNewPictures(std::function<void()> notice) override;

private:
    std::shared_ptr<const LatestFrame> m_frames;
    std::array<std::vector<std::uint8_t>, ScreenGrabber::bufferCount> m_buffers;
    std::uint64_t m_lastSequence = 0;
    std::shared_ptr<void> m_streamHold;
    std::shared_ptr<void> m_watch;
};
