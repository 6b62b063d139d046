/*
 * Three ways of putting pixels on the root window, each over a connection opened and closed within
 * the call. Rectangles are drawn directly, while pictures pass through a temporary XImage that
 * borrows the caller's memory: wrap() makes it and release() takes it apart. The two picture
 * functions differ in where the pixels land, on the window itself or in a pixmap that becomes its
 * background.
 */
#include "RootPainter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

Display *open(const std::string &displayName)
{
    return XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
}

// Wraps the caller's pixels without copying; the data is detached again before destruction.
XImage *wrap(Display *display, const std::uint8_t *pixels, std::ptrdiff_t bytesPerLine, int width,
             int height)
{
    const int screen = DefaultScreen(display);
    // Depth and visual come from the default screen, so the pixels must already have its layout.
    // bytesPerLine is the distance between row starts, which lets rows carry padding. The
    // const_cast is there for Xlib's signature; the image is only read from here.
    return XCreateImage(display, DefaultVisual(display, screen),
                        static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                        const_cast<char *>(reinterpret_cast<const char *>(pixels)),
                        static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                        static_cast<int>(bytesPerLine));
}

void release(XImage *image)
{
    // XDestroyImage frees the data along with the image, so without this it would free the
    // caller's buffer.
    image->data = nullptr; // the pixels belong to the caller
    XDestroyImage(image);
}

} // namespace

bool fillRootWindow(const std::string &displayName, const std::vector<RootFill> &fills)
{
    Display *display = open(displayName);
    if (!display)
        return false;
    const Window root = DefaultRootWindow(display);
    const GC gc = XCreateGC(display, root, 0, nullptr);
    // Fills go in list order, so a later one covers an earlier one where they overlap; an empty
    // list draws nothing and still returns true.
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

bool paintRootPicture(const std::string &displayName, const std::uint8_t *pixels,
                      std::ptrdiff_t bytesPerLine, int width, int height)
{
    Display *display = open(displayName);
    if (!display)
        return false;
    XImage *image = wrap(display, pixels, bytesPerLine, width, height);
    if (image) {
        const Window root = DefaultRootWindow(display);
        const GC gc = XCreateGC(display, root, 0, nullptr);
        XPutImage(display, root, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
        XFreeGC(display, gc);
        XSync(display, False);
        release(image);
    }
    XCloseDisplay(display);
    return image != nullptr;
}

bool setRootBackground(const std::string &displayName, const std::uint8_t *pixels,
                       std::ptrdiff_t bytesPerLine, int width, int height)
{
    Display *display = open(displayName);
    if (!display)
        return false;
    const int screen = DefaultScreen(display);
    // Stays false at any other depth, or when the image cannot be made.
    bool done = false;
    // 32-bit pixels in the machine's byte order are what a 24-bit TrueColor visual takes.
    if (DefaultDepth(display, screen) == 24) {
        if (XImage *image = wrap(display, pixels, bytesPerLine, width, height)) {
            const Window root = RootWindow(display, screen);
            // The server repeats a background pixmap smaller than the window: an 800x600 picture
            // on a 1600x600 root shows twice, side by side.
            const Pixmap pixmap = XCreatePixmap(display, root, static_cast<unsigned>(width),
                                                static_cast<unsigned>(height), 24);
            const GC gc = XCreateGC(display, pixmap, 0, nullptr);
            XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
            XFreeGC(display, gc);
            // The window keeps its own reference to the background once it is set.
            XSetWindowBackgroundPixmap(display, root, pixmap);
            // Setting a background does not change what is already on screen; clearing the window
            // paints it now.
            XClearWindow(display, root);
            XFreePixmap(display, pixmap);
            XSync(display, False);
            release(image);
            done = true;
        }
    }
    XCloseDisplay(display);
    return done;
}
