/*
 * Reads and writes three stored on/off settings and applies them to the two servers and the
 * controller. The settings store holds the only copy of each state, so the getters look it up
 * every time. start() applies the stored state once, and the setters apply later changes. Only
 * switching off is signalled from here.
 */
#include "AccessSwitches.h"

#include "BluetoothServer.h"
#include "RemoteController.h"
#include "SettingsStore.h"
#include "WifiServer.h"

#include <QDebug>

AccessSwitches::AccessSwitches(SettingsStore &settings, WifiServer &wifi,
                               BluetoothServer &bluetooth, RemoteController &controller,
                               QObject *parent)
    : QObject(parent), m_settings(settings), m_wifi(wifi), m_bluetooth(bluetooth),
      m_controller(controller)
{}

bool AccessSwitches::isOn(const char *key) const
{
    // A key that was never stored reads as true, so a first start has everything on.
    return m_settings.value(QLatin1String(key), true).toBool();
}

bool AccessSwitches::wifi() const
{
    return isOn(wifiKey);
}

bool AccessSwitches::bluetooth() const
{
    return isOn(bluetoothKey);
}

bool AccessSwitches::screenViewing() const
{
    return isOn(screenViewingKey);
}

void AccessSwitches::start()
{
    // Set before either server starts, so a phone that connects at once meets the stored
    // permission.
    m_controller.setScreenViewingAllowed(screenViewing());
    if (bluetooth())
        m_bluetooth.startServer();
    else
        emit bluetoothSwitchedOff();
    if (wifi())
        m_wifi.startServer();
    else
        emit wifiSwitchedOff();
}

void AccessSwitches::setWifi(bool on)
{
    // Repeating the current state must not restart a server or signal again.
    if (on == wifi())
        return;
    m_settings.setValue(QLatin1String(wifiKey), on);
    if (on) {
        m_wifi.startServer();
        return;
    }
    qDebug() << "Wi-Fi control switched off.";
    m_wifi.stopServer();
    emit wifiSwitchedOff();
}

void AccessSwitches::setBluetooth(bool on)
{
    if (on == bluetooth())
        return;
    m_settings.setValue(QLatin1String(bluetoothKey), on);
    if (on) {
        m_bluetooth.startServer();
        return;
    }
    qDebug() << "Bluetooth control switched off.";
    m_bluetooth.stopServer();
    emit bluetoothSwitchedOff();
}

void AccessSwitches::setScreenViewing(bool on)
{
    // Unlike the other two setters, this one has no early return: an unchanged value is stored and
    // passed on again.
    m_settings.setValue(QLatin1String(screenViewingKey), on);
    m_controller.setScreenViewingAllowed(on);
}
