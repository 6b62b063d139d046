#include "ScreenSelection.h"

ScreenSelection::ScreenSelection(ScreenChoice choice, Report report)
    : m_choice(std::move(choice)), m_report(std::move(report))
{}

ScreenChoice ScreenSelection::choice() const
{
    std::lock_guard lock(m_mutex);
    return m_choice;
}

void ScreenSelection::setChoice(ScreenChoice choice)
{
    std::lock_guard lock(m_mutex);
    m_choice = std::move(choice);
    m_missingReported = false;
}

bool ScreenSelection::followsPointer() const
{
    std::lock_guard lock(m_mutex);
    return m_choice.kind == ScreenChoice::Kind::FollowPointer;
}

ScreenArea ScreenSelection::areaIn(const std::vector<Monitor> &monitors,
                                   std::optional<DesktopPoint> pointer, DesktopRect desktop)
{
    std::string line;
    ScreenArea area;
    {
        std::lock_guard lock(m_mutex);
        area = resolveScreen(m_choice, monitors, pointer, desktop);
        // A desktop of no monitors at all tells nothing about the chosen one.
        const bool missing = area.chosenMonitorMissing;
        if (missing != m_missingReported && !monitors.empty()) {
            m_missingReported = missing;
            line = missing ? "Screen: monitor " + m_choice.monitor +
                                 " is gone: the primary monitor is shown and aimed at instead"
                           : "Screen: monitor " + m_choice.monitor + " is back";
        }
    }
    if (!line.empty() && m_report)
        m_report(line);
    return area;
}
