#pragma once

#include "FrameEncoder.h"
#include "FrameSource.h"
#include "ScreenGrabber.h"
#include "ScreenSelection.h"

#include <QRect>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// Frames of the desktop: grabs the requested rectangle (or, when the toolkit knows no screen or
// the grabber sees a picture of its own, the grabber's whole desktop) scaled into the profile's
// box with the pointer drawn in, and encodes the picture as JPEG at the profile's quality. Skips
// the grab when the grabber says nothing changed and the frame is not forced.
// A request for video goes to the video encoder instead, where the build has one and it could
// take the picture; otherwise it is a JPEG like any other.
// Given a screen selection and a grabber that knows the monitors, the rectangle is the one the
// selection shows in the layout read right before each grab instead, so a change of choice or of
// layout shows in the very next frame; what lies outside every monitor is black.
class ScreenFrameSource : public FrameSource
{
public:
    explicit ScreenFrameSource(std::unique_ptr<ScreenGrabber> grabber,
                               std::unique_ptr<FrameEncoder> encoder = createFrameEncoder(),
                               std::shared_ptr<ScreenSelection> selection = nullptr);
    ScreenPixels picture(const FrameRequest &request) override;
    QByteArray encode(const ScreenPixels &picture, const FrameRequest &request) override;
    bool noticeNewPictures(std::function<void()> notice) override;

    // The primary screen in physical pixels; empty when the toolkit knows no screen. GUI thread
    // only.
    static QRect primaryScreenRect();

private:
    bool prepare(const ScreenPixels &picture, const FrameRequest &request);
    // The rectangle to grab; fills m_monitors with the layout it was chosen in.
    QRect chosenSource(const FrameRequest &request);

    std::unique_ptr<ScreenGrabber> m_grabber;
    std::unique_ptr<FrameEncoder> m_encoder;
    // Made with the source, opened with its first picture.
    std::unique_ptr<FrameEncoder> m_videoEncoder = createVideoFrameEncoder();
    std::shared_ptr<ScreenSelection> m_selection;
    // The layout the current grab's rectangle was chosen in, and the last grab's.
    std::vector<Monitor> m_monitors;
    std::vector<Monitor> m_lastMonitors;
    // What the last grab asked for: a different request shows something new however still the
    // screen is.
    std::optional<GrabRequest> m_lastGrab;
    // Whether the picture in each buffer was readied for compression along with it; if not,
    // encode() does that first. Written by picture(), read by encode() once the picture is
    // handed over.
    std::array<bool, ScreenGrabber::bufferCount> m_preparedWithPicture{};
    // Which encoder prepared the picture in each buffer, with the same hand-over.
    std::array<FrameEncoder *, ScreenGrabber::bufferCount> m_preparedBy{};
    // How long the last conversion and the last compression took, in nanoseconds: where the
    // next conversion goes.
    std::atomic<qint64> m_preparing{0};
    std::atomic<qint64> m_compressing{0};
};
