#pragma once

#include "MonitorList.h"
#include "ScreenSelection.h"
#include "SettingsStore.h"

#include <QMenu>

#include <functional>
#include <memory>

// The tray's "Screen" submenu: which monitor the phone sees and aims at. Lists the monitors by
// name and size, the primary first, then "All monitors" and "Follow the pointer"; read anew each
// time it opens, so monitors that came or went since are there. The choice goes to the
// selection at once and into the settings ("screen/choice"). Without a monitor list (a Wayland
// desktop, where the portal's own dialog picks the monitor) it says so instead.
class ScreenMenu : public QMenu
{
    Q_OBJECT

public:
    static const QString settingsKey;

    ScreenMenu(std::unique_ptr<MonitorList> monitors, std::shared_ptr<ScreenSelection> selection,
               SettingsStore &settings, QWidget *parent = nullptr);

    // The choice kept in `settings`, the primary monitor when none is.
    static ScreenChoice storedChoice(const SettingsStore &settings);
    // Builds the entries for the layout of the moment; also run each time the menu opens.
    void refresh();

private:
    void choose(const ScreenChoice &choice);

    std::unique_ptr<MonitorList> m_monitors;
    std::shared_ptr<ScreenSelection> m_selection;
    SettingsStore &m_settings;
};
