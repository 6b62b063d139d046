// GdiScreenGrabber through the real GDI: the test paints a window in four known colours and
// grabs its screen rectangle at several output sizes, averaging and pixel-dropping.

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
void checkGrab(GdiScreenGrabber &grabber, const RECT &onScreen, int outWidth, int outHeight,
               bool averaging)
{
    std::vector<std::uint8_t> pixels(static_cast<size_t>(outWidth) * outHeight * 4, 0x55);
    const GrabRequest request{onScreen.left, onScreen.top, windowWidth, windowHeight,
                              outWidth,      outHeight,    averaging};
    char name[160];
    std::snprintf(name, sizeof name, "%dx%d %s", outWidth, outHeight,
                  averaging ? "halftone" : "colour-on-colour");
    if (!grabber.grab(request, pixels.data(), static_cast<std::ptrdiff_t>(outWidth) * 4)) {
        std::printf("FAIL %s: the grab returned false\n", name);
        ++failures;
        return;
    }
    const int marginX = outWidth / 20 + 2, marginY = outHeight / 20 + 2;
    int checked = 0;
    for (int y = 0; y < outHeight; ++y) {
        if (std::abs(y - outHeight / 2) < marginY || y < marginY || y >= outHeight - marginY)
            continue;
        for (int x = 0; x < outWidth; ++x) {
            if (std::abs(x - outWidth / 2) < marginX || x < marginX || x >= outWidth - marginX)
                continue;
            const std::uint8_t *p = pixels.data() + (static_cast<size_t>(y) * outWidth + x) * 4;
            const COLORREF want = quadrantColour(x, y, outWidth, outHeight);
            // Rows top to bottom, bytes blue, green, red.
            if (std::abs(p[2] - GetRValue(want)) > 8 || std::abs(p[1] - GetGValue(want)) > 8 ||
                std::abs(p[0] - GetBValue(want)) > 8) {
                std::printf("FAIL %s: pixel %d,%d is %d,%d,%d, expected %d,%d,%d\n", name, x, y,
                            p[2], p[1], p[0], GetRValue(want), GetGValue(want), GetBValue(want));
                ++failures;
                return;
            }
            ++checked;
        }
    }
    std::snprintf(name + std::strlen(name), sizeof name - std::strlen(name),
                  " has the window's colours (%d pixels compared)", checked);
    check(checked > outWidth * outHeight / 2, name);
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

    GdiScreenGrabber grabber;
    checkGrab(grabber, onScreen, windowWidth, windowHeight, true);
    checkGrab(grabber, onScreen, windowWidth / 2, windowHeight / 2, true);
    checkGrab(grabber, onScreen, windowWidth / 2, windowHeight / 2, false);
    checkGrab(grabber, onScreen, 640, 480, true);
    checkGrab(grabber, onScreen, 640, 480, false);

    std::vector<std::uint8_t> buffer(200 * 150 * 4);
    check(!grabber.grab({onScreen.left, onScreen.top, windowWidth, windowHeight, 200, 150, true},
                        buffer.data(), 200 * 4 + 16),
          "rows not packed are refused");
    check(!grabber.grab({0, 0, 100, 100, 0, 150, true}, buffer.data(), 0),
          "an empty output is refused");

    const DesktopRect desktop = grabber.desktopRect();
    check(desktop.width >= onScreen.right && desktop.height >= onScreen.bottom,
          "desktop covers the window");

    DestroyWindow(window);
    return failures ? 1 : 0;
}
