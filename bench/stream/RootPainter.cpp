/*
 * Opens a connection of its own to the X server, sends the caller's pixels to the root window in
 * one image request, and closes the connection again. The pixels stay the caller's throughout and
 * must last until the call returns. An empty display name selects the one in the environment.
 */
#include "RootPainter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

bool paintRootPicture(const std::string &displayName, const std::uint8_t *pixels,
                      std::ptrdiff_t bytesPerLine, int width, int height)
{
    Display *display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display)
        return false;
    const int screen = DefaultScreen(display);
    // Wraps the caller's pixels without copying; data is detached again before destruction.
    XImage *image = XCreateImage(display, DefaultVisual(display, screen),
                                 static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                                 const_cast<char *>(reinterpret_cast<const char *>(pixels)),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                                 static_cast<int>(bytesPerLine));
    bool painted = false;
    if (image) {
        const Window root = RootWindow(display, screen);
        const GC gc = XCreateGC(display, root, 0, nullptr);
        XPutImage(display, root, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
        XFreeGC(display, gc);
        // Waits until the server has handled the request, so the picture is in place when the
        // caller goes on to capture it.
        XSync(display, False);
        image->data = nullptr;
        XDestroyImage(image);
        painted = true;
    }
    XCloseDisplay(display);
    return painted;
}
