#pragma once

#include "TestPortal.h"

#include <QHash>

class QDBusError;

// The end-to-end tests' desktop portal: it asks nobody, approves every session at once, and
// hands it to mutter's own remote-desktop and screen-cast interfaces (org.gnome.Mutter.
// RemoteDesktop and org.gnome.Mutter.ScreenCast), which need no dialog. One monitor, named
// by its connector, is cast with the pointer drawn in when the client asks for that; the
// PipeWire remote is a plain connection to the session's PipeWire daemon. A session that asks
// for the clipboard gets mutter's (EnableClipboard), with its calls and transfer requests
// passed through, as the portal's GNOME back-end does from version 45.
class MutterPortal : public TestPortal
{
    Q_OBJECT

public:
    MutterPortal(QDBusConnection bus, QString connector, QObject *parent = nullptr);

    int sessionCount() const { return int(m_sessions.size()); }
    // Stops every session from mutter's side, as the compositor ends them.
    void stopSessionsInCompositor();

protected:
    void start(const Session &session, const Answer &answer) override;
    void notify(const Session &session, const QString &member,
                const QVariantList &arguments) override;
    QDBusUnixFileDescriptor openPipeWireRemote(const Session &session) override;
    void sessionClosed(const Session &session) override;
    void clipboardCall(const Session &session, const QDBusMessage &message) override;

private slots:
    void onStreamAdded(const QDBusMessage &message);
    void onCompositorSessionClosed(const QDBusMessage &message);
    void onCompositorSelectionTransfer(const QDBusMessage &message);
    void onCompositorSelectionOwnerChanged(const QDBusMessage &message);
    void onForwardError(const QDBusError &error);
    void onForwarded();

private:
    struct CompositorSession
    {
        QString portalHandle;
        QString remoteDesktopPath;
        QString screenCastPath;
        QString streamPath;
        quint32 devices = 0;
        bool clipboard = false;
        Answer answer; // until the stream is there
    };

    bool createCompositorSession(const Session &session, CompositorSession &created,
                                 QString &error);
    void forward(const CompositorSession &session, const QString &member,
                 const QVariantList &arguments);

    QDBusConnection m_bus;
    QString m_connector;
    QHash<QString, CompositorSession> m_sessions; // by portal handle
};
