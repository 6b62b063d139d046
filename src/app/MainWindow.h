#pragma once

#include "AutostartStore.h"
#include "InputInjector.h"
#include "InputSink.h"
#include "Protocol.h"
#include "ScreenGrabber.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class BluetoothServer;
class QLabel;
class QMenu;
class WifiServer;
struct StatusRow;

// What the window builds on. Every member left empty gets the platform's own.
struct MainWindowServices
{
    std::unique_ptr<InputSink> inputSink;
    std::unique_ptr<ScreenGrabber> screenGrabber;
    std::unique_ptr<AutostartStore> autostartStore;
    quint16 wifiPort = Protocol::defaultCommandPort;
    quint16 discoveryPort = Protocol::defaultDiscoveryPort;
    std::function<BluetoothServer *(QObject *parent)> makeBluetoothServer;
};

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    explicit MainWindow(MainWindowServices services, QWidget *parent = nullptr);
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void handleIncomingCoordinates(const QString &coordMessage);
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void showAboutDialog();
    void setAutoStart(bool enable);

private:
    void moveRelative(int dx, int dy) { input.moveRelative(dx, dy); }
    void moveAbsolute(float x, float y) { input.moveAbsolute(x, y); }
    void pressLeftButton() { input.pressLeftButton(); }
    void releaseLeftButton() { input.releaseLeftButton(); }
    void clickButton(MouseButton button) { input.clickButton(button); }
    void scrollWheel(int delta, bool horizontal) { input.scrollWheel(delta, horizontal); }
    void sendNamedKey(const QString &keyName) { input.sendNamedKey(keyName); }
    void sendKeyCombo(const QString &combo) { input.sendKeyCombo(combo); }
    void typeCharacter(QChar ch) { input.typeCharacter(ch); }
    void typeText(const QString &text) { input.typeText(text); }

    void buildTrayIcon();
    void wireTransports(MainWindowServices &services);
    void restoreWindow();
    void showStatusRow(const StatusRow &row);

    bool leftButtonHeld = false;
    BluetoothServer *bluetoothServer = nullptr;
    WifiServer *wifiServer = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *infoLabel = nullptr;
    QLabel *ipLabel = nullptr;
    QLabel *macLabel = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayMenu = nullptr;

    std::unique_ptr<InputSink> inputSink;
    InputInjector input;
    std::unique_ptr<AutostartStore> autostartStore;
    // Which links hold a phone, so that one link's departure does not paint the window
    // red while the other still has a phone connected.
    bool bluetoothConnected = false;
    bool wifiConnected = false;
};
