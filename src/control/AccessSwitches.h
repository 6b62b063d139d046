#pragma once

#include "PhoneLink.h"
#include "SettingsKeys.h"

#include <QObject>

#include <vector>

class LinkProvider;
class RemoteController;

// The user's switches for each way in (Wi-Fi control: the command server and discovery;
// Bluetooth control: the published service; Browser control: the web remote's port) and for
// screen viewing, remembered across starts. All on unless switched off.
class AccessSwitches : public QObject
{
    Q_OBJECT

public:
    AccessSwitches(SettingsStore &settings, RemoteController &controller,
                   QObject *parent = nullptr);

    // A way in and the setting that switches it.
    void addTransport(LinkProvider &transport, const Settings::Key<bool> &key);

    // Starts the transports that are switched on; tells the window about those that are not.
    void start();

    bool isOn(PhoneLink::Kind kind) const;
    void setOn(PhoneLink::Kind kind, bool on);
    bool screenViewing() const;
    void setScreenViewing(bool on);

signals:
    void switchedOff(PhoneLink::Kind kind);

private:
    struct Transport
    {
        LinkProvider *provider;
        Settings::Key<bool> key;
    };
    const Transport *find(PhoneLink::Kind kind) const;

    SettingsStore &m_settings;
    RemoteController &m_controller;
    std::vector<Transport> m_transports;
};
