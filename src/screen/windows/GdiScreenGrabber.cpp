#include "GdiScreenGrabber.h"

#include <cmath>
#include <windows.h>

GdiScreenGrabber::~GdiScreenGrabber()
{
    for (Surface &surface : m_surfaces)
        release(surface);
}

void GdiScreenGrabber::release(Surface &surface)
{
    if (surface.memory) {
        if (surface.previous)
            SelectObject(static_cast<HDC>(surface.memory), static_cast<HGDIOBJ>(surface.previous));
        DeleteDC(static_cast<HDC>(surface.memory));
    }
    if (surface.bitmap)
        DeleteObject(static_cast<HBITMAP>(surface.bitmap));
    surface = {};
}

bool GdiScreenGrabber::prepare(Surface &surface, void *screen, int width, int height)
{
    if (surface.bits && surface.width == width && surface.height == height)
        return true;
    release(surface);
    const HDC memory = CreateCompatibleDC(static_cast<HDC>(screen));
    if (!memory)
        return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // negative: rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    const HBITMAP bitmap =
        CreateDIBSection(static_cast<HDC>(screen), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        if (bitmap)
            DeleteObject(bitmap);
        DeleteDC(memory);
        return false;
    }
    surface = {memory, bitmap, SelectObject(memory, bitmap), bits, width, height};
    return true;
}

void GdiScreenGrabber::drawPointer(void *memoryDc, const GrabRequest &request)
{
    CURSORINFO cursor{};
    cursor.cbSize = sizeof(cursor);
    if (!GetCursorInfo(&cursor) || !(cursor.flags & CURSOR_SHOWING) || !cursor.hCursor)
        return;
    ICONINFO icon{};
    if (!GetIconInfo(cursor.hCursor, &icon))
        return;
    BITMAP shape{};
    // A monochrome cursor has no colour bitmap; its mask holds the AND and XOR halves stacked.
    const bool colour = icon.hbmColor != nullptr;
    const int read = GetObjectW(colour ? icon.hbmColor : icon.hbmMask, sizeof(shape), &shape);
    if (icon.hbmColor)
        DeleteObject(icon.hbmColor);
    if (icon.hbmMask)
        DeleteObject(icon.hbmMask);
    if (!read)
        return;
    const int width = shape.bmWidth;
    const int height = colour ? shape.bmHeight : shape.bmHeight / 2;
    const double scaleX = double(request.outputWidth) / request.sourceWidth;
    const double scaleY = double(request.outputHeight) / request.sourceHeight;
    const int left = static_cast<int>(
        std::floor((cursor.ptScreenPos.x - int(icon.xHotspot) - request.sourceX) * scaleX));
    const int top = static_cast<int>(
        std::floor((cursor.ptScreenPos.y - int(icon.yHotspot) - request.sourceY) * scaleY));
    const int drawnWidth = width * scaleX < 1 ? 1 : int(std::lround(width * scaleX));
    const int drawnHeight = height * scaleY < 1 ? 1 : int(std::lround(height * scaleY));
    DrawIconEx(static_cast<HDC>(memoryDc), left, top, cursor.hCursor, drawnWidth, drawnHeight, 0,
               nullptr, DI_NORMAL);
}

ScreenPixels GdiScreenGrabber::grab(const GrabRequest &request)
{
    const int width = request.outputWidth;
    const int height = request.outputHeight;
    if (width <= 0 || height <= 0 || request.sourceWidth <= 0 || request.sourceHeight <= 0 ||
        request.buffer < 0 || request.buffer >= ScreenGrabber::bufferCount)
        return {};

    const HWND desktop = GetDesktopWindow();
    const HDC screen = GetDC(desktop);
    if (!screen)
        return {};
    Surface &surface = m_surfaces[static_cast<std::size_t>(request.buffer)];
    if (!prepare(surface, screen, width, height)) {
        ReleaseDC(desktop, screen);
        return {};
    }
    const HDC memory = static_cast<HDC>(surface.memory);
    if (request.averaging) {
        SetStretchBltMode(memory, HALFTONE);
        // HALFTONE needs the brush origin reset after the mode is set.
        SetBrushOrgEx(memory, 0, 0, nullptr);
    } else {
        SetStretchBltMode(memory, COLORONCOLOR);
    }
    // Fails while a secure desktop is shown, among other cases; the tick then has no frame.
    const BOOL stretched =
        StretchBlt(memory, 0, 0, width, height, screen, request.sourceX, request.sourceY,
                   request.sourceWidth, request.sourceHeight, SRCCOPY);
    ReleaseDC(desktop, screen);
    if (!stretched)
        return {};
    if (request.drawPointer)
        drawPointer(memory, request);
    // The section's bits are read directly: GDI must have finished drawing into them.
    GdiFlush();
    return {static_cast<const std::uint8_t *>(surface.bits), std::ptrdiff_t(width) * 4, width,
            height};
}

DesktopRect GdiScreenGrabber::desktopRect()
{
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}
