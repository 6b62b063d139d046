#pragma once

#include "DesktopBackend.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

class KeyboardLayout;
class LatestFrame;
class PipeWireFrameReceiver;
class PortalSession;
class ScreencopyFrameReceiver;
class StreamDemand;
class VirtualInputClient;

// A Wayland desktop through its desktop portal: one remote-desktop session gives the input
// sink and, through its screen cast, the PipeWire stream the grabber reads. The session starts
// at once (the desktop then asks the user, unless a restore token spares that) and closes when
// the application quits or this object goes. When the session or the stream ends without being
// asked to, the log says why; the rest of the program keeps running and the sink drops input.
//
// Given a compositor's virtual pointer and keyboard (a wlroots desktop, whose portal has no
// remote desktop), the session is a screen cast alone and input goes through those instead;
// when that portal casts nothing, the screen is copied from the compositor as its client.
class PortalDesktopBackend : public DesktopBackend
{
    Q_OBJECT

public:
    PortalDesktopBackend(QDBusConnection bus, QString restoreToken, QObject *parent = nullptr,
                         std::shared_ptr<VirtualInputClient> virtualInput = nullptr);
    ~PortalDesktopBackend() override;

    std::unique_ptr<InputSink> takeInputSink() override;
    std::unique_ptr<ScreenGrabber> makeScreenGrabber() override;
    // The portal's own dialog picks the monitor it casts.
    std::unique_ptr<MonitorList> makeMonitorList() override { return nullptr; }

    PortalSession &session() const { return *m_session; }

signals:
    // The portal gave a new token; the next start passes it back.
    void restoreTokenChanged(const QString &token);

private:
    void close();
    // Reads the screen through the compositor's screen copy instead of the portal's cast that
    // failed for `reason`; false when the compositor copies none.
    bool readScreenFromCompositor(const QString &reason);

    std::shared_ptr<VirtualInputClient> m_virtualInput;
    std::shared_ptr<PortalSession> m_session;
    std::shared_ptr<const KeyboardLayout> m_layout;
    std::shared_ptr<LatestFrame> m_frames;
    std::shared_ptr<StreamDemand> m_demand;
    std::unique_ptr<PipeWireFrameReceiver> m_receiver; // null once the screen copy reads
    std::unique_ptr<ScreencopyFrameReceiver> m_screencopy;
    bool m_castStarted = false;
    bool m_sinkTaken = false;
};
