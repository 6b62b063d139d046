#include "WindowsSleepWatch.h"

#include <QDebug>

#include <windows.h>

namespace {

const wchar_t windowClassName[] = L"KelvoRemoteServerPowerWatch";

LRESULT CALLBACK powerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_POWERBROADCAST) {
        auto *watch =
            reinterpret_cast<WindowsSleepWatch *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (watch)
            watch->onPowerBroadcast(unsigned(wParam));
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

WindowsSleepWatch::WindowsSleepWatch(QObject *parent) : SleepWatch(parent)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &powerWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = windowClassName;
    // A second watch finds the class already registered, which is as good.
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                  nullptr, windowClass.hInstance, nullptr);
    if (!window) {
        qWarning() << "Sleep will not be noticed: no window for the power broadcast.";
        return;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_window = window;
}

WindowsSleepWatch::~WindowsSleepWatch()
{
    if (m_window) {
        SetWindowLongPtrW(static_cast<HWND>(m_window), GWLP_USERDATA, 0);
        DestroyWindow(static_cast<HWND>(m_window));
    }
}

void WindowsSleepWatch::onPowerBroadcast(unsigned event)
{
    if (event == PBT_APMSUSPEND)
        emit aboutToSleep();
    else if (event == PBT_APMRESUMEAUTOMATIC)
        emit wokeUp();
}

std::unique_ptr<SleepWatch> createPlatformSleepWatch()
{
    return std::make_unique<WindowsSleepWatch>();
}
