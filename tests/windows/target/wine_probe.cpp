// wine_probe: the Windows side of the Wine end-to-end test. It runs in the same Wine prefix as
// the server under test and looks at what the server did through the Windows API, the way
// another program on that desktop would. One command per run; results go to standard output,
// one line each, so the driver on the Linux side can read them.
//
//   wine_probe cursor                      "cursor X Y" (GetCursorPos)
//   wine_probe screen                      "screen W H" (the primary screen)
//   wine_probe set-cursor X Y
//   wine_probe window L T W H              a window painted in four colours that takes the
//                                          foreground and prints "ready L T R B", then
//                                          "char XXXX" for each WM_CHAR (UTF-16 unit, hex);
//                                          ends when its standard input closes
//   wine_probe wait-window TITLE MS        waits for a visible top-level window of that title,
//                                          prints "found CLASS L T R B" (its client area on the
//                                          screen), exits with 1 when none came
//   wine_probe close-window TITLE MS       the same, then closes it with WM_CLOSE
//
// Qt-free and statically linked, so it needs no DLL beside it.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>

namespace {

constexpr COLORREF quadrantColours[4] = {RGB(220, 30, 30), RGB(30, 200, 40), RGB(20, 40, 210),
                                         RGB(240, 240, 240)};

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::wstring widen(const char *text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(std::wcslen(wide.c_str()));
    return wide;
}

void pump(DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    } while (GetTickCount() - start < milliseconds);
}

int cursor()
{
    POINT p{};
    if (!GetCursorPos(&p))
        return 1;
    say("cursor %ld %ld", p.x, p.y);
    return 0;
}

int screen()
{
    say("screen %d %d", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    return 0;
}

int setCursor(int x, int y)
{
    return SetCursorPos(x, y) ? cursor() : 1;
}

LRESULT CALLBACK colourWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(window, &ps);
        RECT client;
        GetClientRect(window, &client);
        const LONG midX = client.right / 2, midY = client.bottom / 2;
        const RECT quadrants[4] = {{0, 0, midX, midY},
                                   {midX, 0, client.right, midY},
                                   {0, midY, midX, client.bottom},
                                   {midX, midY, client.right, client.bottom}};
        for (int i = 0; i < 4; ++i) {
            const HBRUSH brush = CreateSolidBrush(quadrantColours[i]);
            FillRect(dc, &quadrants[i], brush);
            DeleteObject(brush);
        }
        EndPaint(window, &ps);
        return 0;
    }
    case WM_CHAR:
        say("char %04X", static_cast<unsigned>(wParam & 0xFFFF));
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

int colourWindow(int left, int top, int width, int height)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = colourWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"WineProbeWindow";
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    RegisterClassW(&windowClass);
    const HWND window =
        CreateWindowExW(WS_EX_TOPMOST, L"WineProbeWindow", L"wine probe", WS_POPUP | WS_VISIBLE,
                        left, top, width, height, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    SetForegroundWindow(window);
    SetFocus(window);
    UpdateWindow(window);
    pump(300);
    RECT rect;
    GetWindowRect(window, &rect);
    say("ready %ld %ld %ld %ld", rect.left, rect.top, rect.right, rect.bottom);

    // The driver ends the window by closing standard input.
    const DWORD mainThread = GetCurrentThreadId();
    std::thread([mainThread] {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, stdin)) {
        }
        PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
    }).detach();

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

struct WindowSearch
{
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK matchTitle(HWND window, LPARAM parameter)
{
    auto *search = reinterpret_cast<WindowSearch *>(parameter);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 255);
    if (IsWindowVisible(window) && search->title == title) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND waitForWindow(const char *title, DWORD milliseconds)
{
    WindowSearch search{widen(title)};
    const DWORD start = GetTickCount();
    do {
        EnumWindows(matchTitle, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            break;
        Sleep(50);
    } while (GetTickCount() - start < milliseconds);
    if (!search.found)
        return nullptr;
    char className[256] = {};
    GetClassNameA(search.found, className, 255);
    RECT client;
    GetClientRect(search.found, &client);
    POINT topLeft{client.left, client.top}, bottomRight{client.right, client.bottom};
    ClientToScreen(search.found, &topLeft);
    ClientToScreen(search.found, &bottomRight);
    say("found %s %ld %ld %ld %ld", className, topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    return search.found;
}

int waitWindow(const char *title, DWORD milliseconds, bool close)
{
    const HWND window = waitForWindow(title, milliseconds);
    if (!window) {
        say("no window \"%s\"", title);
        return 1;
    }
    if (close) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        say("closed");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "cursor")
        return cursor();
    if (command == "screen")
        return screen();
    if (command == "set-cursor" && argc == 4)
        return setCursor(std::atoi(argv[2]), std::atoi(argv[3]));
    if (command == "window" && argc == 6)
        return colourWindow(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                            std::atoi(argv[5]));
    if ((command == "wait-window" || command == "close-window") && argc == 4)
        return waitWindow(argv[2], static_cast<DWORD>(std::atoi(argv[3])),
                          command == "close-window");
    std::fprintf(stderr, "usage: see the head of wine_probe.cpp\n");
    return 2;
}
