#pragma once

#include "AddressWatch.h"
#include "ApprovalPrompt.h"
#include "FrameSource.h"
#include "InputSink.h"
#include "LinkProvider.h"
#include "Protocol.h"
#include "ScreenGrabber.h"
#include "SettingsStore.h"
#include "SleepWatch.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class AccessSwitches;
class BluetoothServer;
class PhoneApproval;
class RemoteController;
class ScreenSelection;
class WifiServer;

class QTimer;

// What the service builds on. Every member left empty gets the platform's own, except the
// prompt, which the desktop's program gives.
struct RemoteServices
{
    std::unique_ptr<InputSink> inputSink;
    // Makes the screen grabber of each stream, which uses it from threads of the stream's own.
    std::function<std::unique_ptr<ScreenGrabber>()> screenGrabbers;
    quint16 wifiPort = Protocol::defaultCommandPort;
    quint16 discoveryPort = Protocol::defaultDiscoveryPort;
    std::function<BluetoothServer *(QObject *parent)> makeBluetoothServer;
    // The browser's way in, where the build has one; none when it gives null.
    std::function<LinkProvider *(SettingsStore &settings, FrameSourceFactory frameSources,
                                 QObject *parent)>
        makeBrowserServer;
    // The program's settings (approval, switches, the monitor); the user's settings file when
    // left empty.
    std::unique_ptr<SettingsStore> settings;
    // Asks the user about new phones; every phone is let in when there is none.
    std::unique_ptr<ApprovalPrompt> approvalPrompt;
    // Tells when the computer's addresses change, and when it sleeps and wakes.
    std::unique_ptr<AddressWatch> addressWatch;
    std::unique_ptr<SleepWatch> sleepWatch;
};

// The remote as a whole: the controller that runs the phones' commands, every transport they
// come in by, the approval of new phones and the user's switches, wired together. The window
// and the tray only show its state and pass the user's choices to it.
class RemoteService : public QObject
{
    Q_OBJECT

public:
    explicit RemoteService(RemoteServices services, QObject *parent = nullptr);
    ~RemoteService() override;

    // Starts the transports that are switched on. Connect to what they announce first.
    void start();
    // Says goodbye to every phone and stops listening.
    void stop();

    RemoteController &controller() const { return *m_controller; }
    PhoneApproval &approval() const { return *m_approval; }
    AccessSwitches &switches() const { return *m_switches; }
    SettingsStore &settings() const { return *m_settings; }
    // Which monitor the stream shows and absolute moves aim at.
    const std::shared_ptr<ScreenSelection> &screenSelection() const { return m_screenSelection; }
    // Every way in, in the order they start.
    const std::vector<LinkProvider *> &transports() const { return m_transports; }
    LinkProvider *transport(PhoneLink::Kind kind) const;

    // Every transport says where phones find it now, and lets go of phones reached through an
    // address that is gone.
    void followAddresses();

private:
    LinkProvider *streamFor(PhoneLink *link) const;
    void goToSleep();
    void wakeUp();

    std::unique_ptr<InputSink> m_inputSink;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<ApprovalPrompt> m_prompt;
    std::shared_ptr<ScreenSelection> m_screenSelection;
    RemoteController *m_controller = nullptr;
    PhoneApproval *m_approval = nullptr;
    AccessSwitches *m_switches = nullptr;
    std::vector<LinkProvider *> m_transports;
    std::unique_ptr<AddressWatch> m_addressWatch;
    std::unique_ptr<SleepWatch> m_sleepWatch;
    // Changes come in bursts (an address, its routes, the link): they are followed once settled.
    QTimer *m_addressSettle = nullptr;
};
