#pragma once

#include "SleepWatch.h"

// The power broadcast: PBT_APMSUSPEND before the computer sleeps, PBT_APMRESUMEAUTOMATIC once
// it has woken. WM_POWERBROADCAST reaches every top-level window, hidden ones too, but a Qt
// window has none until it is first shown (the program may start in the tray), so the watch has
// a hidden window of its own that is never shown.
class WindowsSleepWatch : public SleepWatch
{
    Q_OBJECT

public:
    explicit WindowsSleepWatch(QObject *parent = nullptr);
    ~WindowsSleepWatch() override;

    // From the window's procedure, on this object's thread.
    void onPowerBroadcast(unsigned event);

private:
    void *m_window = nullptr;
};
