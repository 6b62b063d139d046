// GdiScreenGrabber through the real GDI: the test paints a window in four known colours and
// grabs its screen rectangle at several output sizes, averaging and pixel-dropping, into both
// of the grabber's buffers; then it gives the window a cursor of its own and finds that cursor
// drawn into the grabbed picture at the pointer's position.

#include "GdiScreenGrabber.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <windows.h>

namespace {

constexpr int windowWidth = 400;
constexpr int windowHeight = 300;
bool painted = false;
HCURSOR windowCursor = nullptr;

// The cursor of the pointer test: a square of one colour, hot spot inside it.
constexpr int cursorSize = 32;
constexpr int cursorHotX = 4;
constexpr int cursorHotY = 6;
const COLORREF cursorColour = RGB(250, 0, 250);

COLORREF quadrantColour(int x, int y, int width, int height)
{
    const bool right = x >= width / 2;
    const bool bottom = y >= height / 2;
    if (!bottom)
        return right ? RGB(30, 200, 40) : RGB(220, 30, 30);
    return right ? RGB(240, 240, 240) : RGB(20, 40, 210);
}

void fill(HDC dc, int left, int top, int right, int bottom, COLORREF colour)
{
    const HBRUSH brush = CreateSolidBrush(colour);
    const RECT rect{left, top, right, bottom};
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(window, &ps);
        const int w = windowWidth, h = windowHeight;
        fill(dc, 0, 0, w / 2, h / 2, quadrantColour(0, 0, w, h));
        fill(dc, w / 2, 0, w, h / 2, quadrantColour(w - 1, 0, w, h));
        fill(dc, 0, h / 2, w / 2, h, quadrantColour(0, h - 1, w, h));
        fill(dc, w / 2, h / 2, w, h, quadrantColour(w - 1, h - 1, w, h));
        EndPaint(window, &ps);
        painted = true;
        return 0;
    }
    if (message == WM_SETCURSOR && windowCursor && LOWORD(lParam) == HTCLIENT) {
        SetCursor(windowCursor);
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void pumpMessages(DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

int failures = 0;

void check(bool ok, const char *what)
{
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", what);
    if (!ok)
        ++failures;
}

// Every output pixel away from the quadrant borders must have its quadrant's colour.
bool hasQuadrants(const ScreenPixels &pixels, const char *name)
{
    const int outWidth = pixels.width, outHeight = pixels.height;
    const int marginX = outWidth / 20 + 2, marginY = outHeight / 20 + 2;
    int checked = 0;
    for (int y = 0; y < outHeight; ++y) {
        if (std::abs(y - outHeight / 2) < marginY || y < marginY || y >= outHeight - marginY)
            continue;
        for (int x = 0; x < outWidth; ++x) {
            if (std::abs(x - outWidth / 2) < marginX || x < marginX || x >= outWidth - marginX)
                continue;
            const std::uint8_t *p = pixels.data + y * pixels.bytesPerLine + x * 4;
            const COLORREF want = quadrantColour(x, y, outWidth, outHeight);
            // Rows top to bottom, bytes blue, green, red.
            if (std::abs(p[2] - GetRValue(want)) > 8 || std::abs(p[1] - GetGValue(want)) > 8 ||
                std::abs(p[0] - GetBValue(want)) > 8) {
                std::printf("FAIL %s: pixel %d,%d is %d,%d,%d, expected %d,%d,%d\n", name, x, y,
                            p[2], p[1], p[0], GetRValue(want), GetGValue(want), GetBValue(want));
                ++failures;
                return false;
            }
            ++checked;
        }
    }
    char line[200];
    std::snprintf(line, sizeof line, "%s has the window's colours (%d pixels compared)", name,
                  checked);
    check(checked > outWidth * outHeight / 2, line);
    return checked > outWidth * outHeight / 2;
}

GrabRequest grabOf(const RECT &onScreen, int outWidth, int outHeight, bool averaging,
                   int buffer = 0)
{
    GrabRequest request;
    request.sourceX = onScreen.left;
    request.sourceY = onScreen.top;
    request.sourceWidth = windowWidth;
    request.sourceHeight = windowHeight;
    request.outputWidth = outWidth;
    request.outputHeight = outHeight;
    request.averaging = averaging;
    request.buffer = buffer;
    return request;
}

void checkGrab(GdiScreenGrabber &grabber, const RECT &onScreen, int outWidth, int outHeight,
               bool averaging, int buffer = 0)
{
    char name[160];
    std::snprintf(name, sizeof name, "%dx%d %s into buffer %d", outWidth, outHeight,
                  averaging ? "halftone" : "colour-on-colour", buffer);
    const ScreenPixels pixels =
        grabber.grab(grabOf(onScreen, outWidth, outHeight, averaging, buffer));
    if (pixels.isNull() || pixels.width != outWidth || pixels.height != outHeight) {
        std::printf("FAIL %s: the grab gave no picture of that size\n", name);
        ++failures;
        return;
    }
    hasQuadrants(pixels, name);
}

bool pixelIs(const ScreenPixels &pixels, int x, int y, COLORREF colour)
{
    const std::uint8_t *p = pixels.data + y * pixels.bytesPerLine + x * 4;
    return std::abs(p[2] - GetRValue(colour)) <= 8 && std::abs(p[1] - GetGValue(colour)) <= 8 &&
           std::abs(p[0] - GetBValue(colour)) <= 8;
}

// A colour cursor: every pixel of its colour bitmap opaque in cursorColour, its mask all zero.
HCURSOR makeCursor()
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = cursorSize;
    info.bmiHeader.biHeight = -cursorSize;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    const HDC screen = GetDC(nullptr);
    const HBITMAP colour = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour || !bits)
        return nullptr;
    auto *pixels = static_cast<std::uint32_t *>(bits);
    for (int i = 0; i < cursorSize * cursorSize; ++i)
        pixels[i] = 0xff000000u | (GetRValue(cursorColour) << 16) | (GetGValue(cursorColour) << 8) |
                    GetBValue(cursorColour);
    std::vector<std::uint8_t> maskBits(cursorSize * cursorSize / 8, 0);
    const HBITMAP mask = CreateBitmap(cursorSize, cursorSize, 1, 1, maskBits.data());
    ICONINFO icon{};
    icon.fIcon = FALSE;
    icon.xHotspot = cursorHotX;
    icon.yHotspot = cursorHotY;
    icon.hbmMask = mask;
    icon.hbmColor = colour;
    const HCURSOR cursor = CreateIconIndirect(&icon);
    DeleteObject(colour);
    DeleteObject(mask);
    return cursor;
}

// The window's cursor, with the pointer at `at` on the screen, shows in grabs of the window at
// its position, scaled with the picture.
void checkPointer(GdiScreenGrabber &grabber, const RECT &onScreen, POINT at, int outWidth,
                  int outHeight)
{
    const ScreenPixels pixels = grabber.grab(grabOf(onScreen, outWidth, outHeight, true));
    char name[160];
    std::snprintf(name, sizeof name, "the pointer at %ld,%ld in a %dx%d grab", at.x, at.y, outWidth,
                  outHeight);
    if (pixels.isNull()) {
        std::printf("FAIL %s: no picture\n", name);
        ++failures;
        return;
    }
    const double scale = double(outWidth) / windowWidth;
    const int left = int((at.x - cursorHotX - onScreen.left) * scale);
    const int top = int((at.y - cursorHotY - onScreen.top) * scale);
    const int size = int(cursorSize * scale);
    const bool inside = pixelIs(pixels, left + size / 2, top + size / 2, cursorColour) &&
                        pixelIs(pixels, left + 1, top + 1, cursorColour) &&
                        pixelIs(pixels, left + size - 2, top + size - 2, cursorColour);
    const bool outside = !pixelIs(pixels, left - 3, top + size / 2, cursorColour) &&
                         !pixelIs(pixels, left + size + 2, top + size / 2, cursorColour);
    char line[240];
    std::snprintf(line, sizeof line, "%s is drawn there (%s) and nowhere beside it (%s)", name,
                  inside ? "yes" : "no", outside ? "yes" : "no");
    check(inside && outside, line);

    GrabRequest bare = grabOf(onScreen, outWidth, outHeight, true);
    bare.drawPointer = false;
    const ScreenPixels without = grabber.grab(bare);
    std::snprintf(line, sizeof line, "%s is left out when not asked for", name);
    check(!without.isNull() && !pixelIs(without, left + size / 2, top + size / 2, cursorColour),
          line);
}

} // namespace

int main()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"GdiGrabberTest";
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    RegisterClassW(&windowClass);
    const HWND window =
        CreateWindowExW(WS_EX_TOPMOST, L"GdiGrabberTest", L"grabber test", WS_POPUP | WS_VISIBLE,
                        120, 90, windowWidth, windowHeight, nullptr, nullptr, instance, nullptr);
    if (!window) {
        std::printf("FAIL no window\n");
        return 1;
    }
    UpdateWindow(window);
    for (int i = 0; i < 100 && !painted; ++i)
        pumpMessages(20);
    pumpMessages(200);
    check(painted, "window painted");
    RECT onScreen;
    GetWindowRect(window, &onScreen);

    // The pointer away from the window while its colours are compared.
    SetCursorPos(900, 700);
    pumpMessages(100);

    GdiScreenGrabber grabber;
    checkGrab(grabber, onScreen, windowWidth, windowHeight, true);
    checkGrab(grabber, onScreen, windowWidth / 2, windowHeight / 2, true);
    checkGrab(grabber, onScreen, windowWidth / 2, windowHeight / 2, false);
    checkGrab(grabber, onScreen, 640, 480, true);
    checkGrab(grabber, onScreen, 640, 480, false, 1);

    // A picture in one buffer stays as it was while the other buffer is grabbed into.
    const ScreenPixels first = grabber.grab(grabOf(onScreen, windowWidth, windowHeight, true, 0));
    const ScreenPixels second = grabber.grab(grabOf(onScreen, 200, 150, false, 1));
    check(!first.isNull() && !second.isNull() && first.data != second.data,
          "the two buffers are apart");
    if (!first.isNull())
        hasQuadrants(first, "buffer 0 after a grab into buffer 1");
    check(grabber.grab(grabOf(onScreen, 200, 150, true, 2)).isNull(),
          "a buffer beyond the grabber's is refused");
    check(grabber.grab(grabOf(onScreen, 0, 150, true)).isNull(), "an empty output is refused");

    const DesktopRect desktop = grabber.desktopRect();
    check(desktop.width >= onScreen.right && desktop.height >= onScreen.bottom,
          "desktop covers the window");

    windowCursor = makeCursor();
    check(windowCursor != nullptr, "a colour cursor made");
    SetForegroundWindow(window);
    const POINT at{onScreen.left + 150, onScreen.top + 100};
    SetCursorPos(at.x, at.y);
    pumpMessages(200);
    SetCursor(windowCursor);
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    check(GetCursorInfo(&info) && info.hCursor == windowCursor && (info.flags & CURSOR_SHOWING),
          "GetCursorInfo reports the window's cursor");
    checkPointer(grabber, onScreen, at, windowWidth, windowHeight);
    checkPointer(grabber, onScreen, at, windowWidth / 2, windowHeight / 2);

    DestroyWindow(window);
    if (windowCursor)
        DestroyCursor(windowCursor);
    return failures ? 1 : 0;
}
