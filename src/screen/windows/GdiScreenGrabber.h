#pragma once

#include "ScreenGrabber.h"
#include "WindowsMonitorList.h"

#include <array>

// The Windows grab: one StretchBlt from the desktop's device context into a device-independent
// bitmap section of the output size (halftone when averaging, colour-on-colour otherwise), whose
// rows top-down are the picture itself, so nothing is read back or copied. The pointer is drawn
// in with DrawIconEx. Each buffer keeps its memory context and section between grabs and only
// makes them anew when the output size changes.
class GdiScreenGrabber : public ScreenGrabber
{
public:
    GdiScreenGrabber() = default;
    ~GdiScreenGrabber() override;
    GdiScreenGrabber(const GdiScreenGrabber &) = delete;
    GdiScreenGrabber &operator=(const GdiScreenGrabber &) = delete;

    ScreenPixels grab(const GrabRequest &request) override;
    DesktopRect desktopRect() override;
    MonitorList *monitorList() override { return &m_monitors; }

private:
    // Windows handles kept as void pointers, so that users of this header need no windows.h.
    struct Surface
    {
        void *memory = nullptr;   // HDC
        void *bitmap = nullptr;   // HBITMAP, a DIB section
        void *previous = nullptr; // HGDIOBJ selected before the bitmap
        void *bits = nullptr;
        int width = 0;
        int height = 0;
    };
    bool prepare(Surface &surface, void *screen, int width, int height);
    static void release(Surface &surface);
    static void drawPointer(void *memory, const GrabRequest &request);

    std::array<Surface, ScreenGrabber::bufferCount> m_surfaces{};
    WindowsMonitorList m_monitors;
};
