#include "DesktopBackend.h"

#include "DesktopSessionKind.h"
#include "NullInputSink.h"
#include "PlatformDesktopBackend.h"
#include "PlatformScreenGrabber.h"
#include "PortalDesktopBackend.h"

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
    case DesktopSessionKind::Wayland: {
        qDebug() << "Desktop: Wayland session: input and the screen through the desktop portal "
                    "(RemoteDesktop and ScreenCast)";
        auto backend = std::make_unique<PortalDesktopBackend>(
            QDBusConnection::sessionBus(), QSettings().value(restoreTokenKey).toString(), parent);
        connect(backend.get(), &PortalDesktopBackend::restoreTokenChanged, backend.get(),
                [](const QString &token) { QSettings().setValue(restoreTokenKey, token); });
        return backend;
    }
    case DesktopSessionKind::None:
        break;
    }
    qWarning() << "Desktop: neither an X display nor a Wayland compositor (DISPLAY and "
                  "WAYLAND_DISPLAY are unset): remote input and the screen stream are disabled";
    return std::make_unique<NoDesktopBackend>(parent);
}
