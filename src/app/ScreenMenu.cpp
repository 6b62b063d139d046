/*
 * Builds the submenu from the monitor list and the current choice, and hands a picked entry to the
 * selection and the settings. refresh() runs in the constructor and again before each opening, so
 * it starts by emptying the menu. The tick comes from the selection in memory, not from the
 * settings; storedChoice() reads the saved text back.
 */
#include "ScreenMenu.h"

#include "SettingsKeys.h"

#include <QActionGroup>
#include <QDebug>

const QString ScreenMenu::settingsKey = QLatin1String(Settings::screenChoice.name);

ScreenMenu::ScreenMenu(std::unique_ptr<MonitorList> monitors,
                       std::shared_ptr<ScreenSelection> selection, SettingsStore &settings,
                       QWidget *parent)
    : QMenu(QStringLiteral("Screen"), parent), m_monitors(std::move(monitors)),
      m_selection(std::move(selection)), m_settings(settings)
{
    connect(this, &QMenu::aboutToShow, this, &ScreenMenu::refresh);
    refresh();
}

ScreenChoice ScreenMenu::storedChoice(const SettingsStore &settings)
{
    return ScreenChoice::parse(Settings::readText(settings, Settings::screenChoice).toStdString());
}

void ScreenMenu::refresh()
{
    clear();
    // A null list leaves one greyed note and no choices, so the selection is not read.
    if (!m_monitors) {
        QAction *note = addAction(QStringLiteral("Chosen in the desktop's screen sharing dialog"));
        note->setEnabled(false);
        return;
    }
    const ScreenChoice current = m_selection->choice();
    const std::vector<Monitor> monitors = primaryFirst(m_monitors->monitors());
    // The entry the choice stands on: a monitor chosen by name that is gone shows the primary,
    // as the stream does.
    const ScreenArea shown = resolveScreen(current, monitors, std::nullopt, {});
    auto *group = new QActionGroup(this);
    const auto addChoice = [&](const QString &text, const ScreenChoice &choice, bool checked) {
        QAction *action = addAction(text);
        action->setCheckable(true);
        action->setChecked(checked);
        group->addAction(action);
        // Hangs on triggered, which setChecked() does not emit, so ticking the current entry
        // neither changes the selection nor writes settings. The choice is copied because the
        // argument is gone when the user clicks.
        connect(action, &QAction::triggered, this, [this, choice] { choose(choice); });
    };
    for (const Monitor &monitor : monitors) {
        // With monitors A and B, A first: choice B ticks B, while choice Primary, or a B that is
        // no longer there, ticks A. Comparing addresses finds the first entry by position,
        // whatever its name.
        const bool isChosen =
            (current.kind == ScreenChoice::Kind::Monitor && !shown.chosenMonitorMissing &&
             current.monitor == monitor.name) ||
            ((current.kind == ScreenChoice::Kind::Primary || shown.chosenMonitorMissing) &&
             &monitor == &monitors.front());
        // Clicking the primary's entry stores its name, not the Primary kind, so the choice still
        // names that monitor if another becomes primary.
        addChoice(QStringLiteral("%1 (%2 x %3)")
                      .arg(QString::fromStdString(monitor.name))
                      .arg(monitor.rect.width)
                      .arg(monitor.rect.height),
                  {ScreenChoice::Kind::Monitor, monitor.name}, isChosen);
    }
    addSeparator();
    addChoice(QStringLiteral("All monitors"), {ScreenChoice::Kind::AllMonitors, {}},
              current.kind == ScreenChoice::Kind::AllMonitors);
    addChoice(QStringLiteral("Follow the pointer"), {ScreenChoice::Kind::FollowPointer, {}},
              current.kind == ScreenChoice::Kind::FollowPointer);
}

void ScreenMenu::choose(const ScreenChoice &choice)
{
    m_selection->setChoice(choice);
    m_settings.setValue(settingsKey, QString::fromStdString(choice.toString()));
    qDebug().noquote() << "Screen: the phone now sees and aims at"
                       << (choice.kind == ScreenChoice::Kind::AllMonitors
                               ? QStringLiteral("all monitors")
                           : choice.kind == ScreenChoice::Kind::FollowPointer
                               ? QStringLiteral("the monitor the pointer is on")
                               : QStringLiteral("monitor ") +
                                     QString::fromStdString(choice.monitor));
}
