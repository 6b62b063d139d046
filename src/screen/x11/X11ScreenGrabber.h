#pragma once

#include "PointerOverlay.h"
#include "ScreenGrabber.h"
#include "X11MonitorList.h"
#include "X11PointerReader.h"
#include "X11ScreenCapture.h"

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

// The X11 grab: the source rectangle read at full size through MIT-SHM, scaled by libyuv into
// a buffer of the grabber's own band by band as it arrives, or handed on where it lies when no
// scaling is needed; pixel-dropping scales are left to the server (RENDER); the pointer drawn in
// from its XFixes cursor image. Changes are told by DAMAGE on the root window and by the pointer's
// position and cursor, within the rectangle last grabbed (drawing on another monitor is no change
// to a picture of one); asked for only the changes, a grab reads and scales again only the rows
// DAMAGE reports drawn on (and those the pointer was drawn over).
class X11ScreenGrabber : public ScreenGrabber
{
public:
    // An empty name means the DISPLAY environment variable.
    explicit X11ScreenGrabber(
        std::string displayName = {},
        X11ScreenCapture::Transfer transfer = X11ScreenCapture::Transfer::SharedMemoryIfOffered);
    ScreenPixels grab(const GrabRequest &request) override;
    DesktopRect desktopRect() override;
    bool changedSinceLastGrab() override;
    // The RandR monitors over the grab's own connection.
    MonitorList *monitorList() override;
    bool usesSharedMemory() const { return m_capture.usesSharedMemory(); }

private:
    // A buffer's scaled picture and the rows of it that no longer show the screen.
    struct ScaledPicture
    {
        std::vector<std::uint8_t> pixels;
        bool valid = false;
        GrabRequest shape;
        RowSpans stale;
    };

    // The slot of the capture that is only read from, for grabs that scale.
    static constexpr int scaleSourceSlot = ScreenGrabber::bufferCount;
    // DAMAGE may miss what some drivers draw behind the server's back; a whole read this often
    // keeps such a miss from staying on the phone's screen.
    static constexpr std::chrono::seconds wholeReadInterval{2};

    // Fills `rowsRead` with the source rows read.
    X11ScreenCapture::Pixels grabScaled(const GrabRequest &request, bool onlyChanges,
                                        RowSpans &rowsRead);

    X11ScreenCapture m_capture;
    X11PointerReader m_pointer;
    PointerOverlay m_overlay;
    std::array<ScaledPicture, ScreenGrabber::bufferCount> m_scaled;
    std::chrono::steady_clock::time_point m_lastWholeRead;
    // Whether the last grab showed the pointer, whose moves then count as changes.
    bool m_pointerDrawn = false;
    DesktopRect m_lastSource;
    std::unique_ptr<X11MonitorList> m_monitors;
};
