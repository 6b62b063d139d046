#include "test_x11grabber_paint.h"

#include <X11/Xlib.h>

bool paintRootWindow(const std::string &displayName, const std::vector<RootFill> &fills)
{
    Display *display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display)
        return false;
    const Window root = DefaultRootWindow(display);
    const GC gc = XCreateGC(display, root, 0, nullptr);
    for (const RootFill &f : fills) {
        // On a 24-bit TrueColor visual the pixel value is the colour itself, top byte 0.
        XSetForeground(display, gc, f.rgb);
        XFillRectangle(display, root, gc, f.x, f.y, static_cast<unsigned>(f.width),
                       static_cast<unsigned>(f.height));
    }
    XFreeGC(display, gc);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}
