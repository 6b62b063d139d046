#pragma once

#include <string>
#include <vector>

// Fills rectangles on the root window of an X display, the way a desktop would paint it.
// Kept apart from the test so that Xlib's macros never meet Qt's headers.
struct RootFill
{
    int x;
    int y;
    int width;
    int height;
    unsigned long rgb; // 0xRRGGBB
};

bool paintRootWindow(const std::string &displayName, const std::vector<RootFill> &fills);
