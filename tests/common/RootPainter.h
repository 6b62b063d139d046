#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Paints the root window of an X display, the way a desktop would. Kept apart from Qt so that
// Xlib's macros never meet Qt's headers. An empty display name means DISPLAY.

struct RootFill
{
    int x;
    int y;
    int width;
    int height;
    unsigned long rgb; // 0xRRGGBB
};

// Fills rectangles once; windows drawn over them later are not repainted with them.
bool fillRootWindow(const std::string &displayName, const std::vector<RootFill> &fills);

// A picture of 32-bit BGRX pixels drawn once at (0, 0).
bool paintRootPicture(const std::string &displayName, const std::uint8_t *pixels,
                      std::ptrdiff_t bytesPerLine, int width, int height);

// A picture of 32-bit BGRX pixels made the root window's background, so that it stays whatever
// windows come and go over it. Needs a 24-bit display.
bool setRootBackground(const std::string &displayName, const std::uint8_t *pixels,
                       std::ptrdiff_t bytesPerLine, int width, int height);
