#include "GdiScreenGrabber.h"

#include <windows.h>

bool GdiScreenGrabber::grab(const GrabRequest &request, std::uint8_t *pixels,
                            std::ptrdiff_t bytesPerLine)
{
    const int width = request.outputWidth;
    const int height = request.outputHeight;
    if (!pixels || width <= 0 || height <= 0 ||
        bytesPerLine != static_cast<std::ptrdiff_t>(width) * 4)
        return false;

    const HWND desktop = GetDesktopWindow();
    const HDC screen = GetDC(desktop);
    if (!screen)
        return false;
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = memory ? CreateCompatibleBitmap(screen, width, height) : nullptr;
    if (!bitmap) {
        if (memory)
            DeleteDC(memory);
        ReleaseDC(desktop, screen);
        return false;
    }
    const HGDIOBJ previous = SelectObject(memory, bitmap);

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

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // negative: rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // GetDIBits must not read a bitmap that is still selected into a device context, so the
    // previous object goes back first.
    SelectObject(memory, previous);
    const int rows = stretched ? GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels,
                                           &info, DIB_RGB_COLORS)
                               : 0;

    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(desktop, screen);
    return rows == height;
}

DesktopRect GdiScreenGrabber::desktopRect()
{
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}
