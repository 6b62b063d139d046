#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <optional>

class QDBusError;
class QDBusMessage;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// One screen-cast stream of a started session: its PipeWire node and, where the portal says,
// the monitor's place and size in the desktop's logical coordinates.
struct PortalStream
{
    quint32 nodeId = 0;
    QPoint position;
    QSize size; // empty when the portal did not say
};

// A remote-desktop session of the desktop portal (org.freedesktop.portal.Desktop) on a D-Bus
// connection: keyboard and pointer through org.freedesktop.portal.RemoteDesktop, with one
// monitor of org.freedesktop.portal.ScreenCast selected on the same session so that the user
// answers one dialog, which also picks the monitor.
//
// start() runs the handshake without ever blocking: CreateSession, SelectDevices,
// SelectSources, RequestClipboard where the portal offers a clipboard, Start (the dialog), then
// OpenPipeWireRemote for the stream. Each step is a
// portal request answered by a Response signal. Where the portal's RemoteDesktop interface is
// version 2 or later the session asks to persist, and a restore token from an earlier run
// spares the user the dialog; a new token is reported through restoreTokenChanged(), and an
// empty one where the portal refused the kept token (the session then asks the user again).
//
// Input goes out through the Notify* methods while the session runs, in the order of the
// calls, one call at a time: xdg-desktop-portal hands each method call to a thread of its own,
// so calls sent back to back may reach the desktop in another order (a key's release before its
// press leaves it held). Pointer motion that waits behind another call is merged with motion of
// the same kind waiting before it. Lives on the thread that created it.
//
// A screen-cast-only session (Kind::ScreenCast) is the same handshake on the ScreenCast
// interface alone, for desktops whose portal has no remote desktop: no devices, no clipboard,
// the consent kept where its ScreenCast interface is version 4 or later.
class PortalSession : public QObject
{
    Q_OBJECT

public:
    enum class State { Idle, Starting, Running, Ended };
    enum class Kind { RemoteDesktop, ScreenCast };

    // Device and source types, and cursor modes, with the portal's values.
    static constexpr quint32 keyboardDevice = 1;
    static constexpr quint32 pointerDevice = 2;
    static constexpr quint32 monitorSource = 1;
    static constexpr quint32 hiddenCursor = 1;
    static constexpr quint32 embeddedCursor = 2;
    // Evdev pointer button states.
    static constexpr quint32 released = 0;
    static constexpr quint32 pressed = 1;

    PortalSession(QDBusConnection bus, QString restoreToken, QObject *parent = nullptr,
                  Kind kind = Kind::RemoteDesktop);
    // Closes the session as close() does.
    ~PortalSession() override;

    void start();
    // Asks the portal to close the session, and waits up to a second for its answer so that the
    // session is gone before this program is. Reports no ended(): the program asked for it.
    void close();

    State state() const { return m_state; }
    bool isRunning() const { return m_state == State::Running; }
    // Why the session ended, or why it is not running yet.
    QString notRunningReason() const;
    // What the user granted.
    quint32 devices() const { return m_devices; }
    const std::optional<PortalStream> &stream() const { return m_stream; }
    quint32 remoteDesktopVersion() const { return m_remoteDesktopVersion; }
    // Whether it ended because there is no portal, or one without a remote desktop.
    bool lacksRemoteDesktop() const { return m_lacksRemoteDesktop; }
    // Whether it ended because the user said no in the desktop's dialog.
    bool userRefused() const { return m_userRefused; }
    // Whether the user granted the session the clipboard (org.freedesktop.portal.Clipboard).
    bool clipboardEnabled() const { return isRunning() && m_clipboardEnabled; }
    const QString &sessionHandle() const { return m_sessionHandle; }
    const QDBusConnection &bus() const { return m_bus; }

    // Each returns false, sending nothing, unless the session runs with the device the call
    // needs (and, for absolute motion, a stream whose size is known).
    bool notifyPointerMotion(double dx, double dy);
    // x and y in the stream's logical coordinates.
    bool notifyPointerMotionAbsolute(double x, double y);
    bool notifyPointerButton(int evdevButton, bool down);
    // axis 0 is vertical (positive steps scroll down), 1 horizontal (positive scroll right).
    bool notifyPointerAxisDiscrete(quint32 axis, int steps);
    bool notifyKeyboardKeycode(int evdevCode, bool down);
    bool notifyKeyboardKeysym(quint32 keysym, bool down);

signals:
    void started();
    // The stream's PipeWire remote: `fd` stays the session's, so a consumer duplicates it.
    void pipeWireRemoteReady(int fd, quint32 nodeId);
    void restoreTokenChanged(const QString &token);
    // The session stopped without this program asking: refused, failed, closed by the desktop,
    // or the portal left the bus.
    void ended(const QString &reason);

private slots:
    void onResponse(uint response, const QVariantMap &results);
    void onSessionClosed(const QVariantMap &details);
    void onNotifyError(const QDBusError &error);
    void onNotifyReturned();

private:
    enum class Step { None, CreateSession, SelectDevices, SelectSources, Start };

    void readRemoteDesktopProperties();
    void readScreenCastProperties();
    void createSession();
    void selectDevices();
    void selectSources();
    void requestClipboard();
    void startSession();
    void openPipeWireRemote();
    void request(Step step, const QString &interface, const QString &method, QVariantList arguments,
                 QVariantMap options);
    void subscribeResponse(const QString &path);
    void unsubscribeResponse();
    void forgetRestoreToken(const QDBusError &error);
    void stepDone(const QVariantMap &results);
    void fail(const QString &reason);
    void end(const QString &reason, bool closePortalSide);
    void sendClose(bool wait);
    bool notify(quint32 device, const QString &method, QVariantList arguments);
    void sendNextNotify();
    // Sends what still waits without waiting for answers, as the session closes.
    void flushNotifies();
    struct PendingNotify
    {
        QString method;
        QVariantList arguments; // after the session handle and the options
    };
    QDBusMessage notifyCall(PendingNotify &&notify) const;
    QDBusPendingCallWatcher *watch(const QDBusMessage &call);

    const QString &ownInterface() const;
    bool keepsConsent() const;

    QDBusConnection m_bus;
    QString m_restoreToken;
    Kind m_kind = Kind::RemoteDesktop;
    quint32 m_screenCastVersion = 0;
    State m_state = State::Idle;
    QString m_endReason;
    Step m_step = Step::None;
    QString m_requestPath;
    QString m_sessionHandle;
    quint32 m_remoteDesktopVersion = 0;
    quint32 m_availableDevices = 0;
    bool m_screenCast = false;
    quint32 m_cursorModes = 0;
    quint32 m_devices = 0;
    std::optional<PortalStream> m_stream;
    QDBusUnixFileDescriptor m_pipeWireRemote;
    QDBusServiceWatcher *m_portalWatcher = nullptr;
    bool m_notifyErrorReported = false;
    bool m_notifyOverflowReported = false;
    std::deque<PendingNotify> m_notifies;
    bool m_notifyInFlight = false;
    bool m_clipboardEnabled = false;
    bool m_lacksRemoteDesktop = false;
    bool m_userRefused = false;
};
