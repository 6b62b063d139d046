#pragma once

#include "ApprovalPrompt.h"
#include "AutostartStore.h"
#include "InputSink.h"
#include "MonitorList.h"
#include "PhoneLink.h"
#include "Protocol.h"
#include "ScreenGrabber.h"
#include "SettingsStore.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class AccessSwitches;
class BluetoothServer;
class PhoneApproval;
class QLabel;
class QMenu;
class RemoteController;
class ScreenMenu;
class ScreenSelection;
class WifiServer;
struct StatusRow;

// What the window builds on. Every member left empty gets the platform's own.
struct MainWindowServices
{
    std::unique_ptr<InputSink> inputSink;
    // Makes the screen grabber of each stream, which uses it from threads of the stream's own.
    std::function<std::unique_ptr<ScreenGrabber>()> screenGrabbers;
    // Makes the monitor list of the tray's screen menu; a maker that gives null means the
    // desktop chooses the monitor itself (a Wayland portal).
    std::function<std::unique_ptr<MonitorList>()> monitorLists;
    std::unique_ptr<AutostartStore> autostartStore;
    quint16 wifiPort = Protocol::defaultCommandPort;
    quint16 discoveryPort = Protocol::defaultDiscoveryPort;
    std::function<BluetoothServer *(QObject *parent)> makeBluetoothServer;
    // Whether the desktop has a notification area to hide the window to; asked each time.
    std::function<bool()> notificationArea;
    // The program's settings (approval, switches); the user's settings file when left empty.
    std::unique_ptr<SettingsStore> settings;
    // Asks the user about new phones; a dialog on the desktop when left empty.
    std::unique_ptr<ApprovalPrompt> approvalPrompt;
};

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The tray's note while no new phone is asked about, after three denials within a minute.
    static constexpr char questionsPausedText[] = "New phones refused for a minute";

    explicit MainWindow(QWidget *parent = nullptr);
    explicit MainWindow(MainWindowServices services, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Shows the window in its normal state, in front and active.
    void bringToFront();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void showAboutDialog();
    void setAutoStart(bool enable);

private:
    void buildTrayIcon();
    void wireTransports(MainWindowServices &services);
    void addControlActions();
    QAction *addSwitch(const QString &text, bool on, std::function<void(bool)> toggled);
    void showStatusRow(const StatusRow &row);
    void showPhoneConnected(PhoneLink::Kind kind);
    void showPhoneDisconnected(PhoneLink::Kind kind);

    BluetoothServer *bluetoothServer = nullptr;
    WifiServer *wifiServer = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *infoLabel = nullptr;
    QLabel *ipLabel = nullptr;
    QLabel *macLabel = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayMenu = nullptr;

    std::unique_ptr<InputSink> inputSink;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<ApprovalPrompt> approvalPrompt;
    // Runs the phones' commands; the window only shows what happens.
    RemoteController *controller = nullptr;
    PhoneApproval *approval = nullptr;
    AccessSwitches *switches = nullptr;
    // Which monitor the stream shows and absolute moves aim at.
    std::shared_ptr<ScreenSelection> screenSelection;
    ScreenMenu *screenMenu = nullptr;
    std::unique_ptr<AutostartStore> autostartStore;
    std::function<bool()> notificationArea;
    // Which links hold a phone, so that one link's departure does not paint the window
    // red while the other still has a phone connected.
    bool bluetoothConnected = false;
    bool wifiConnected = false;
};
