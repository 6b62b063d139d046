#pragma once

#include "ScreenGrabber.h"

#include <QColor>
#include <vector>

// A grabber that paints a fixed pattern at the requested output size and remembers what it
// was asked for. The pattern is four solid quadrants, so it survives JPEG coding, and the
// fourth byte of every pixel is left 0, as real platforms tend to leave it.
class FakeScreenGrabber : public ScreenGrabber
{
public:
    struct Call
    {
        GrabRequest request;
        std::uint8_t *pixels;
        std::ptrdiff_t bytesPerLine;
    };

    static QColor patternColour(int x, int y, int width, int height)
    {
        const bool right = x >= width / 2;
        const bool bottom = y >= height / 2;
        if (!bottom)
            return right ? QColor(30, 200, 40) : QColor(220, 30, 30);
        return right ? QColor(240, 240, 240) : QColor(20, 40, 210);
    }

    bool grab(const GrabRequest &request, std::uint8_t *pixels,
              std::ptrdiff_t bytesPerLine) override
    {
        calls.push_back({request, pixels, bytesPerLine});
        if (failGrabs)
            return false;
        for (int y = 0; y < request.outputHeight; ++y) {
            std::uint8_t *row = pixels + y * bytesPerLine;
            for (int x = 0; x < request.outputWidth; ++x) {
                const QColor c = patternColour(x, y, request.outputWidth, request.outputHeight);
                row[4 * x] = static_cast<std::uint8_t>(c.blue());
                row[4 * x + 1] = static_cast<std::uint8_t>(c.green());
                row[4 * x + 2] = static_cast<std::uint8_t>(c.red());
                row[4 * x + 3] = 0;
            }
        }
        return true;
    }

    DesktopRect desktopRect() override { return desktop; }

    std::vector<Call> calls;
    bool failGrabs = false;
    DesktopRect desktop{0, 0, 1920, 1080};
};
