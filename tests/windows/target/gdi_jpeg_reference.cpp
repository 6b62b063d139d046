// gdi_jpeg_reference: the least a frame can cost on Wine's GDI with the program's JPEG encoder,
// as a reference beside the program's own figures. Not a test: it prints figures. One thread,
// for each profile (the whole desktop 1:1 at quality 80; scaled to half by dropping pixels, as
// the low profile scales, at 50): one BitBlt or StretchBlt (COLORONCOLOR) from the screen's device
// context into a DIB section made once and reused, then Qt's JPEG writer, as the program's
// QtFrameEncoder drives it, on the section's own BGRX pixels wrapped without a copy.
// libjpeg-turbo's TurboJPEG is not in the Qt for Windows the program is built against; this is the
// encoder the Windows program streams with.
//
//   gdi_jpeg_reference [frames]

#include "QtFrameEncoder.h"
#include "ScreenGrabber.h"

#include <QByteArray>

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

double cpuMs()
{
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    const auto ms = [](const FILETIME &t) {
        return double(ULONGLONG(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

double wallMs()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// Returns false when GDI or the encoder failed.
bool measure(int frames, int screenWidth, int screenHeight, int width, int height, int quality)
{
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    const HBITMAP section = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section) {
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        return false;
    }
    const HGDIOBJ previous = SelectObject(memory, section);
    SetStretchBltMode(memory, COLORONCOLOR);
    SetBrushOrgEx(memory, 0, 0, nullptr);

    QtFrameEncoder encoder;
    ScreenPixels pixels;
    pixels.data = static_cast<const std::uint8_t *>(bits);
    pixels.bytesPerLine = std::ptrdiff_t(width) * 4;
    pixels.width = width;
    pixels.height = height;
    bool ok = true;
    double grabMs = 0, grabCpuMs = 0;
    qint64 bytes = 0;
    const auto frame = [&](bool counted) {
        const double wall = wallMs(), cpu = cpuMs();
        if (width == screenWidth && height == screenHeight)
            BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
        else
            StretchBlt(memory, 0, 0, width, height, screen, 0, 0, screenWidth, screenHeight,
                       SRCCOPY);
        GdiFlush();
        if (counted) {
            grabMs += wallMs() - wall;
            grabCpuMs += cpuMs() - cpu;
        }
        const QByteArray jpeg =
            encoder.prepare(pixels, 0) ? encoder.encodePrepared(0, quality) : QByteArray();
        ok = ok && !jpeg.isEmpty();
        if (counted)
            bytes += jpeg.size();
    };
    // The first frames bring Wine's X connection and the encoder's tables up to speed.
    for (int i = 0; i < 5; ++i)
        frame(false);
    const double wall = wallMs(), cpu = cpuMs();
    for (int i = 0; i < frames; ++i)
        frame(true);
    const double wallPer = (wallMs() - wall) / frames, cpuPer = (cpuMs() - cpu) / frames;
    std::printf("reference %4dx%-4d q%d: %6.2f ms/frame (grab %5.2f, encode %5.2f), "
                "%6.2f CPU ms/frame, %5.1f frames/s, %lld bytes/frame\n",
                width, height, quality, wallPer, grabMs / frames, wallPer - grabMs / frames, cpuPer,
                wallPer > 0 ? 1000.0 / wallPer : 0.0, bytes / frames);
    std::fflush(stdout);

    SelectObject(memory, previous);
    DeleteObject(section);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 30;
    if (frames <= 0)
        return 2;
    SetProcessDPIAware();
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    const bool high = measure(frames, screenWidth, screenHeight, screenWidth, screenHeight, 80);
    const bool low =
        measure(frames, screenWidth, screenHeight, screenWidth / 2, screenHeight / 2, 50);
    return high && low ? 0 : 1;
}
