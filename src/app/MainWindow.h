#pragma once

#include "AutostartStore.h"
#include "MonitorList.h"
#include "PhoneLink.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <set>

class QLabel;
class RemoteService;
class TrayMenu;
struct StatusRow;

// What the window builds on besides the service. Every member left empty gets the platform's own.
struct MainWindowServices
{
    // Makes the monitor list of the tray's screen menu; a maker that gives null means the
    // desktop chooses the monitor itself (a Wayland portal).
    std::function<std::unique_ptr<MonitorList>()> monitorLists;
    std::unique_ptr<AutostartStore> autostartStore;
    // Whether the desktop has a notification area to hide the window to; asked each time.
    std::function<bool()> notificationArea;
};

// Shows the service's state: whether a phone is connected and how, and where phones find each
// way in. Its tray menu passes the user's choices to the service.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(RemoteService &service, MainWindowServices services, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Shows the window in its normal state, in front and active.
    void bringToFront();
    TrayMenu *tray() const { return trayMenu; }
    // One line under the addresses on what the desktop does not let the program do; hidden
    // when empty.
    void showDesktopNotice(const QString &notice);

signals:
    // The user asked to connect a browser (the tray's entry, or a click on the browser's address).
    void connectBrowserRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showAboutDialog();
    void toggleShown();
    void showAddresses();
    void showStatusRow(const StatusRow &row);
    void showPhoneConnected(PhoneLink::Kind kind);
    void showPhoneDisconnected(PhoneLink::Kind kind);

    RemoteService &service;
    QLabel *statusLabel = nullptr;
    QLabel *infoLabel = nullptr;
    QLabel *ipLabel = nullptr;
    QLabel *macLabel = nullptr;
    QLabel *browserLabel = nullptr;
    QLabel *desktopNoticeLabel = nullptr;
    int baseHeight = 220;
    TrayMenu *trayMenu = nullptr;
    std::unique_ptr<AutostartStore> autostartStore;
    std::function<bool()> notificationArea;
    // Which links hold a phone, so that one link's departure does not paint the window
    // red while another still has a phone connected.
    std::set<PhoneLink::Kind> connectedKinds;
};
