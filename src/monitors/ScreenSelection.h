#pragma once

#include "ScreenChoice.h"

#include <functional>
#include <mutex>
#include <string>

// The screen choice of the running program, shared by the tray (which sets it), the stream's
// picture thread and the input sink (which follow it). Says once in the log when a chosen
// monitor goes away and the primary stands in, and once when it is back.
class ScreenSelection
{
public:
    using Report = std::function<void(const std::string &line)>;

    explicit ScreenSelection(ScreenChoice choice = {}, Report report = {});

    ScreenChoice choice() const;
    void setChoice(ScreenChoice choice);
    // Whether resolving needs the pointer's position.
    bool followsPointer() const;
    // The area the choice shows in this layout (see resolveScreen), reporting a change of
    // whether the chosen monitor is there.
    ScreenArea areaIn(const std::vector<Monitor> &monitors, std::optional<DesktopPoint> pointer,
                      DesktopRect desktop);

private:
    mutable std::mutex m_mutex;
    ScreenChoice m_choice;
    Report m_report;
    bool m_missingReported = false;
};
