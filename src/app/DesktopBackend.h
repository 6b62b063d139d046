#pragma once

#include "InputSink.h"
#include "MonitorList.h"
#include "ScreenGrabber.h"

#include <QObject>
#include <QString>

#include <memory>

// What the program drives the desktop with: the input sink and the screen grabber, chosen
// together once at start, since on a Wayland desktop both come from one portal session. Keeps
// whatever the two share alive; it must outlive them.
class DesktopBackend : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The back-end for the session this program runs in (X11 or Wayland, read from the
    // environment), saying once in the log which it chose. A Wayland back-end keeps the
    // portal's restore token in the program's settings ("wayland/restoreToken").
    static std::unique_ptr<DesktopBackend> create(QObject *parent = nullptr);

    // Hands over the input sink once; later calls return null.
    virtual std::unique_ptr<InputSink> takeInputSink() = 0;
    // A screen grabber for one stream, a new one at each call: each stream grabs on threads of
    // its own, through a grabber (and on X11 a connection) of its own.
    virtual std::unique_ptr<ScreenGrabber> makeScreenGrabber() = 0;
    // The desktop's monitors for the user to choose among; null where the desktop lets the user
    // choose the monitor itself (the portal's dialog on Wayland).
    virtual std::unique_ptr<MonitorList> makeMonitorList() { return createPlatformMonitorList(); }

    // One line for the window on what the desktop does not let the program do (it is in the
    // log too); empty while nothing is missing.
    const QString &notice() const { return m_notice; }

signals:
    void noticeChanged(const QString &notice);

protected:
    void setNotice(const QString &notice)
    {
        if (notice == m_notice)
            return;
        m_notice = notice;
        emit noticeChanged(m_notice);
    }

private:
    QString m_notice;
};
