#include "DesktopPicture.h"

#include <QDir>
#include <QRandomGenerator>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

QImage generatedPicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    QRandomGenerator random(20240611);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int grain = int(random.bounded(24));
            line[x] = qRgb((x * 255 / size.width() + grain) & 0xFF,
                           (y * 255 / size.height() + grain) & 0xFF, (96 + grain) & 0xFF);
        }
    }
    // Light panels with rows of dark marks, like windows full of text.
    for (int panel = 0; panel < 12; ++panel) {
        const int width = 200 + int(random.bounded(size.width() / 3));
        const int height = 120 + int(random.bounded(size.height() / 3));
        const int left = int(random.bounded(qMax(1, size.width() - width)));
        const int top = int(random.bounded(qMax(1, size.height() - height)));
        for (int y = top; y < top + height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
            const bool textRow = (y - top) % 18 > 4 && (y - top) % 18 < 14;
            for (int x = left; x < left + width; ++x)
                line[x] =
                    textRow && random.bounded(3) == 0 ? qRgb(30, 30, 40) : qRgb(240, 240, 236);
        }
    }
    return picture;
}

} // namespace

QImage desktopPicture(QSize size, const QString &fixturesDir)
{
    const QString name = QStringLiteral("desktop-%1p.png").arg(size.height());
    const QImage fixture(QDir(fixturesDir).filePath(name));
    if (!fixture.isNull() && fixture.size() == size)
        return fixture.convertToFormat(QImage::Format_RGB32);
    return generatedPicture(size);
}

bool setRootBackground(const char *displayName, const QImage &picture)
{
    Display *display = XOpenDisplay(displayName);
    if (!display)
        return false;
    const int screen = DefaultScreen(display);
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    bool done = false;
    // 32-bit pixels in the machine's byte order are what a 24-bit TrueColor visual takes.
    if (DefaultDepth(display, screen) == 24) {
        XImage *image = XCreateImage(
            display, DefaultVisual(display, screen), 24, ZPixmap, 0,
            const_cast<char *>(reinterpret_cast<const char *>(pixels.constBits())),
            unsigned(pixels.width()), unsigned(pixels.height()), 32, int(pixels.bytesPerLine()));
        if (image) {
            const Window root = RootWindow(display, screen);
            const Pixmap pixmap = XCreatePixmap(display, root, unsigned(pixels.width()),
                                                unsigned(pixels.height()), 24);
            const GC gc = XCreateGC(display, pixmap, 0, nullptr);
            XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, unsigned(pixels.width()),
                      unsigned(pixels.height()));
            XFreeGC(display, gc);
            // The window keeps its own reference to the background once it is set.
            XSetWindowBackgroundPixmap(display, root, pixmap);
            XClearWindow(display, root);
            XFreePixmap(display, pixmap);
            XSync(display, False);
            image->data = nullptr; // the pixels belong to the QImage
            XDestroyImage(image);
            done = true;
        }
    }
    XCloseDisplay(display);
    return done;
}
