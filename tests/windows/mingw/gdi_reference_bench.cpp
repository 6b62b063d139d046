// gdi_reference_bench: how long Wine's GDI itself takes to grab the desktop, beside the
// program's own grabber asked for the same pictures. Not a test: it prints figures, for both
// profiles (the whole 1920x1080 desktop 1:1, and scaled to 960x540 averaging; then scaled by
// dropping pixels), as milliseconds and CPU milliseconds per frame:
//  - bare: one thread, one BitBlt (1:1) or StretchBlt (HALFTONE) from the screen's device
//    context into a DIB section made once and reused, nothing else;
//  - program: GdiScreenGrabber::grab, the pointer drawn in as the stream asks.
// Run under Wine on the stage's display: run-wine-test.sh gdi_reference_bench.

#include "GdiScreenGrabber.h"

#include <windows.h>

#include <cstdio>

namespace {

constexpr int frames = 60;

double cpuMs()
{
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    const auto ticks = [](const FILETIME &t) {
        return (ULONGLONG(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10000.0;
    };
    return ticks(kernel) + ticks(user);
}

double wallMs()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

template <typename Grab> void measure(const char *name, int width, int height, Grab grab)
{
    // The first grabs make what later ones reuse and bring Wine's X connection up to speed.
    for (int i = 0; i < 10; ++i)
        grab();
    const double wall = wallMs(), cpu = cpuMs();
    for (int i = 0; i < frames; ++i)
        grab();
    const double wallPer = (wallMs() - wall) / frames, cpuPer = (cpuMs() - cpu) / frames;
    std::printf("%-9s %4dx%-4d %7.2f ms/frame %7.2f CPU ms/frame %6.1f frames/s\n", name, width,
                height, wallPer, cpuPer, wallPer > 0 ? 1000.0 / wallPer : 0.0);
}

void bare(int screenWidth, int screenHeight, int width, int height, bool averaging)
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
    const HGDIOBJ previous = SelectObject(memory, section);
    SetStretchBltMode(memory, averaging ? HALFTONE : COLORONCOLOR);
    SetBrushOrgEx(memory, 0, 0, nullptr);
    measure(averaging ? "bare" : "bare/drop", width, height, [&] {
        if (width == screenWidth && height == screenHeight)
            BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
        else
            StretchBlt(memory, 0, 0, width, height, screen, 0, 0, screenWidth, screenHeight,
                       SRCCOPY);
        GdiFlush();
    });
    SelectObject(memory, previous);
    DeleteObject(section);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

void program(int screenWidth, int screenHeight, int width, int height, bool averaging)
{
    GdiScreenGrabber grabber;
    GrabRequest request;
    request.sourceWidth = screenWidth;
    request.sourceHeight = screenHeight;
    request.outputWidth = width;
    request.outputHeight = height;
    request.averaging = averaging;
    measure(averaging ? "program" : "prog/drop", width, height, [&] { grabber.grab(request); });
}

} // namespace

int main()
{
    SetProcessDPIAware();
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    std::printf("desktop %dx%d, %d frames each, after 10 to warm up\n", screenWidth, screenHeight,
                frames);
    const struct
    {
        int width, height;
    } profiles[] = {{screenWidth, screenHeight}, {screenWidth / 2, screenHeight / 2}};
    for (const auto &p : profiles) {
        bare(screenWidth, screenHeight, p.width, p.height, true);
        program(screenWidth, screenHeight, p.width, p.height, true);
    }
    // Scaled by dropping pixels (COLORONCOLOR) rather than averaging.
    bare(screenWidth, screenHeight, screenWidth / 2, screenHeight / 2, false);
    program(screenWidth, screenHeight, screenWidth / 2, screenHeight / 2, false);
    return 0;
}
