#pragma once

// Rectangles and points of the desktop, in physical pixels, free of any toolkit so that the
// Windows realisations build on their own with MinGW-w64.

struct DesktopRect
{
    int x = 0; // physical pixels
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool contains(int px, int py) const
    {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
    bool operator==(const DesktopRect &) const = default;
};

struct DesktopPoint
{
    int x = 0;
    int y = 0;
    bool operator==(const DesktopPoint &) const = default;
};
