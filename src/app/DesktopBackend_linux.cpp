#include "DesktopBackend.h"

#include "DesktopSessionKind.h"
#include "NullInputSink.h"
#include "PlatformDesktopBackend.h"
#include "PlatformScreenGrabber.h"
#include "PortalDesktopBackend.h"
#include "VirtualInputClient.h"

#include <QDBusConnection>
#include <QDebug>
#include <QSettings>

#include "SettingsKeys.h"

namespace {

const QString restoreTokenKey = QLatin1String(Settings::waylandRestoreToken.name);

// Neither an X display nor a Wayland compositor: the transports still run, nothing is
// injected, and the X11 grabber finds nothing to grab.
class NoDesktopBackend final : public DesktopBackend
{
public:
    using DesktopBackend::DesktopBackend;
    std::unique_ptr<InputSink> takeInputSink() override
    {
        return std::make_unique<NullInputSink>();
    }
    std::unique_ptr<ScreenGrabber> makeScreenGrabber() override
    {
        return createPlatformScreenGrabber();
    }
};

std::unique_ptr<DesktopBackend> createWaylandBackend(QObject *parent)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    std::shared_ptr<VirtualInputClient> virtualInput = VirtualInputClient::connect();
    if (waylandInputWay(virtualInput != nullptr) == WaylandInputWay::Portal) {
        qDebug() << "Desktop: Wayland session: input and the screen through the desktop portal "
                    "(RemoteDesktop and ScreenCast)";
    } else {
        qDebug() << "Desktop: Wayland session on a compositor that makes virtual input devices: "
                    "input through the compositor's virtual pointer and keyboard, the screen "
                    "through the desktop portal (ScreenCast) where it casts, else as a client of "
                    "the compositor (wlr-screencopy)";
    }
    auto backend = std::make_unique<PortalDesktopBackend>(
        bus, QSettings().value(restoreTokenKey).toString(), parent, std::move(virtualInput));
    QObject::connect(backend.get(), &PortalDesktopBackend::restoreTokenChanged, backend.get(),
                     [](const QString &token) { QSettings().setValue(restoreTokenKey, token); });
    return backend;
}

} // namespace

std::unique_ptr<DesktopBackend> DesktopBackend::create(QObject *parent)
{
    const DesktopSessionKind kind = desktopSessionKind(qEnvironmentVariable("XDG_SESSION_TYPE"),
                                                       qEnvironmentVariable("WAYLAND_DISPLAY"),
                                                       qEnvironmentVariable("DISPLAY"));
    switch (kind) {
    case DesktopSessionKind::X11:
        qDebug() << "Desktop: X11 session: input through XTest, the screen through MIT-SHM";
        return std::make_unique<PlatformDesktopBackend>(parent);
    case DesktopSessionKind::Wayland:
        return createWaylandBackend(parent);
    case DesktopSessionKind::None:
        break;
    }
    qWarning() << "Desktop: neither an X display nor a Wayland compositor (DISPLAY and "
                  "WAYLAND_DISPLAY are unset): remote input and the screen stream are disabled";
    return std::make_unique<NoDesktopBackend>(parent);
}
