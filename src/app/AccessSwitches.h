#pragma once

#include <QObject>

class BluetoothServer;
class RemoteController;
class SettingsStore;
class WifiServer;

// The user's switches for each way in, remembered across starts: Wi-Fi control (the command
// server and discovery), Bluetooth control (the published service) and screen viewing. All on
// unless switched off.
class AccessSwitches : public QObject
{
    Q_OBJECT

public:
    static constexpr char wifiKey[] = "control/wifi";
    static constexpr char bluetoothKey[] = "control/bluetooth";
    static constexpr char screenViewingKey[] = "control/screenViewing";

    AccessSwitches(SettingsStore &settings, WifiServer &wifi, BluetoothServer &bluetooth,
                   RemoteController &controller, QObject *parent = nullptr);

    // Starts the transports that are switched on; tells the window about those that are not.
    void start();

    bool wifi() const;
    bool bluetooth() const;
    bool screenViewing() const;
    void setWifi(bool on);
    void setBluetooth(bool on);
    void setScreenViewing(bool on);

signals:
    void wifiSwitchedOff();
    void bluetoothSwitchedOff();

private:
    bool isOn(const char *key) const;

    SettingsStore &m_settings;
    WifiServer &m_wifi;
    BluetoothServer &m_bluetooth;
    RemoteController &m_controller;
};
