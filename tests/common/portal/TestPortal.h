#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMutex>
#include <QPoint>
#include <QSize>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// One screen-cast stream as a Start response lists it ("streams", a(ua{sv})).
struct TestPortalStream
{
    quint32 nodeId = 0;
    QPoint position;
    QSize size;
};

// A desktop portal of the tests' own (org.freedesktop.portal.Desktop) on a D-Bus connection,
// speaking the portal's protocol: org.freedesktop.portal.RemoteDesktop and ScreenCast with
// their Request objects and Response signals, Session objects with Close and Closed, the
// interfaces' properties, and where configured org.freedesktop.portal.Clipboard for the
// sessions that asked for it before their start. It records every call it receives.
//
// By itself it is a fake whose dialog answers as configured at once; the end-to-end portal
// derives from it to hand the session to a real compositor. All of it runs on the thread of
// its connection; the configuration and the record may be read and set from any thread.
class TestPortal : public QDBusVirtualObject
{
    Q_OBJECT

public:
    struct Call
    {
        QString path;
        QString interface;
        QString member;
        QVariantList arguments; // vardicts as QVariantMap
    };

    struct Session
    {
        QString handle;
        quint32 deviceTypes = 0;
        QVariantMap selectDevicesOptions;
        QVariantMap selectSourcesOptions;
        bool started = false;
        quint32 grantedDevices = 0;
        QList<TestPortalStream> streams;
        bool clipboardRequested = false;
        bool clipboardEnabled = false;
    };

    // What the interfaces report, and how the fake's dialog answers.
    struct Config
    {
        bool remoteDesktop = true; // whether the RemoteDesktop interface exists at all
        quint32 remoteDesktopVersion = 2;
        quint32 deviceTypes = 7; // keyboard, pointer, touchscreen
        quint32 screenCastVersion = 4;
        quint32 sourceTypes = 3;   // monitor, window
        quint32 cursorModes = 7;   // hidden, embedded, metadata
        bool screenCast = true;    // whether the ScreenCast interface exists at all
        quint32 startResponse = 0; // 0 allowed, 1 cancelled by the user, 2 failed
        TestPortalStream stream{42, QPoint(0, 0), QSize(1920, 1080)};
        // Handed out in the Start response when the session asked to persist.
        QString restoreToken = QStringLiteral("token-1");
        // A restore token SelectDevices refuses with an error, as a portal refuses one it
        // never handed out (xdg-desktop-portal takes only UUIDs).
        QString refusedRestoreToken;
        bool pipeWireRemote = true; // OpenPipeWireRemote answers with a descriptor
        bool clipboard = false;     // whether the Clipboard interface exists at all
        // As mutter's clipboard manager: every new selection is asked for a copy at once, by
        // a transfer request after the SetSelection reply, with serials from 1000 on.
        bool copySelections = false;
        // How long a Notify* call waits for its reply, as a portal busy elsewhere keeps it.
        int notifyReplyDelayMs = 0;
    };

    using Answer = std::function<void(quint32 response, const QVariantMap &results)>;

    static const QString serviceName;
    static const QString objectPath;

    explicit TestPortal(QObject *parent = nullptr);
    ~TestPortal() override;

    // Registers the portal's object tree and takes the portal's bus name.
    bool registerOn(QDBusConnection connection);
    // Gives up the bus name, as a portal that stops does.
    void unregister();

    void setConfig(const Config &config);
    Config config() const;
    QList<Call> calls() const;
    // The calls of one member, in order.
    QList<Call> calls(const QString &member) const;
    void clearCalls();
    QStringList sessionHandles() const;
    // The most Notify* calls that were ever waiting for their replies at once.
    int mostUnansweredNotifies() const;

    // As the desktop does when it ends a session: the session's Closed signal.
    void closeSession(const QString &handle);
    // As the desktop does when a window asks for the session's selection.
    void requestTransfer(const QString &handle, const QString &mimeType, quint32 serial);
    // What the client wrote for a transfer, once it said SelectionWriteDone.
    QByteArray writtenTransfer(quint32 serial) const;
    // As the desktop does when the clipboard changes hands: SelectionOwnerChanged. What
    // SelectionRead hands out for a type that `types` lists is `text`.
    void announceOwner(const QString &handle, const QStringList &types, bool sessionIsOwner,
                       const QByteArray &text = {});

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

protected:
    // The dialog. The fake answers at once as configured; `answer` may also be called later,
    // on this object's thread.
    virtual void start(const Session &session, const Answer &answer);
    // A Notify* call of a started session, after it was recorded.
    virtual void notify(const Session &session, const QString &member,
                        const QVariantList &arguments);
    // The remote for OpenPipeWireRemote; an invalid one makes the call fail.
    virtual QDBusUnixFileDescriptor openPipeWireRemote(const Session &session);
    // The client closed the session.
    virtual void sessionClosed(const Session &session);
    // SetSelection, SelectionWrite, SelectionWriteDone or SelectionRead of a started session
    // with the clipboard, after it was recorded; the reply may be sent later. The fake accepts
    // the selection, hands out a pipe per transfer and keeps what was written into it, and
    // reads out the announced owner's text.
    virtual void clipboardCall(const Session &session, const QDBusMessage &message);

    QDBusConnection connection() const { return m_connection; }

private:
    void record(const QDBusMessage &message);
    QVariantMap properties(const QString &interface) const;
    QString requestPath(const QDBusMessage &message, const QVariantMap &options) const;
    void respondLater(const QString &requestPath, quint32 response, const QVariantMap &results);
    bool handlePortal(const QDBusMessage &message);
    bool handleProperties(const QDBusMessage &message);
    bool handleSession(const QDBusMessage &message);
    bool handleClipboard(const QDBusMessage &message, const Session &current);
    void replyError(const QDBusMessage &message, const QString &text);

    QDBusConnection m_connection;
    mutable QMutex m_mutex;
    Config m_config;
    QList<Call> m_calls;
    QHash<QString, Session> m_sessions;
    QHash<quint32, int> m_transferPipes; // read ends, by serial
    QHash<quint32, QByteArray> m_written;
    quint32 m_copySerial = 1000;
    QStringList m_ownerTypes;
    QByteArray m_ownerText;
    bool m_registered = false;
    int m_unansweredNotifies = 0;
    int m_mostUnansweredNotifies = 0;
};

Q_DECLARE_METATYPE(TestPortalStream)
