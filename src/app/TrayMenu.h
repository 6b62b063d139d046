#pragma once

#include "AutostartStore.h"
#include "MonitorList.h"
#include "PhoneLink.h"

#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;
class RemoteService;
class ScreenMenu;
struct StatusRow;

// The notification area's icon and its menu: the window's way back, the switches for each way
// in, asking about new phones, the monitor, starting at log-on, and quitting. It shows the
// service's state and passes the user's choices on; the window's own entries are signals.
class TrayMenu : public QObject
{
    Q_OBJECT

public:
    // The tray's note while no new phone is asked about, after three denials within a minute.
    static constexpr char questionsPausedText[] = "New phones refused for a minute";
    static constexpr char connectBrowserText[] = "Connect a browser\u2026";

    // `window` parents the menu and its dialogs.
    TrayMenu(RemoteService &service, AutostartStore &autostart,
             std::unique_ptr<MonitorList> monitors, QWidget *window);
    ~TrayMenu() override;

    void showStatus(const StatusRow &row);
    void showMessage(const QString &title, const QString &text,
                     QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);

signals:
    void restoreRequested();
    // The icon was clicked: the window shows or hides.
    void toggleRequested();
    void aboutRequested();
    void connectBrowserRequested();

private:
    void addSwitches();
    QAction *addSwitch(const QString &text, bool on, std::function<void(bool)> toggled);

    RemoteService &m_service;
    AutostartStore &m_autostart;
    QWidget *m_window;
    QSystemTrayIcon *m_icon;
    QMenu *m_menu;
    ScreenMenu *m_screenMenu = nullptr;
};
