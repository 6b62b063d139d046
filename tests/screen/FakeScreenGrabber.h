#pragma once

#include "ScreenGrabber.h"

#include <QColor>
#include <array>
#include <vector>

// A grabber that paints a fixed pattern at the requested output size into buffers of its own
// and remembers what it was asked for. The pattern is four solid quadrants, so it survives JPEG
// coding, and the fourth byte of every pixel is left 0, as real platforms tend to leave it.
class FakeScreenGrabber : public ScreenGrabber
{
public:
    static QColor patternColour(int x, int y, int width, int height)
    {
        const bool right = x >= width / 2;
        const bool bottom = y >= height / 2;
        if (!bottom)
            return right ? QColor(30, 200, 40) : QColor(220, 30, 30);
        return right ? QColor(240, 240, 240) : QColor(20, 40, 210);
    }

    static void paint(std::uint8_t *pixels, std::ptrdiff_t bytesPerLine, int width, int height)
    {
        for (int y = 0; y < height; ++y) {
            std::uint8_t *row = pixels + y * bytesPerLine;
            for (int x = 0; x < width; ++x) {
                const QColor c = patternColour(x, y, width, height);
                row[4 * x] = static_cast<std::uint8_t>(c.blue());
                row[4 * x + 1] = static_cast<std::uint8_t>(c.green());
                row[4 * x + 2] = static_cast<std::uint8_t>(c.red());
                row[4 * x + 3] = 0;
            }
        }
    }

    ScreenPixels grab(const GrabRequest &request) override
    {
        requests.push_back(request);
        if (failGrabs || request.buffer < 0 || request.buffer >= bufferCount)
            return {};
        std::vector<std::uint8_t> &buffer = buffers[static_cast<std::size_t>(request.buffer)];
        const std::ptrdiff_t bytesPerLine = std::ptrdiff_t(request.outputWidth) * 4;
        buffer.resize(static_cast<std::size_t>(bytesPerLine * request.outputHeight));
        paint(buffer.data(), bytesPerLine, request.outputWidth, request.outputHeight);
        changed = false;
        return {buffer.data(), bytesPerLine, request.outputWidth, request.outputHeight};
    }

    DesktopRect desktopRect() override { return desktop; }
    bool changedSinceLastGrab() override
    {
        ++changeQuestions;
        return changed;
    }

    std::vector<GrabRequest> requests;
    std::array<std::vector<std::uint8_t>, bufferCount> buffers;
    bool failGrabs = false;
    // What changedSinceLastGrab() answers; a grab clears it, as a real grabber's would.
    bool changed = true;
    int changeQuestions = 0;
    DesktopRect desktop{0, 0, 1920, 1080};
};
