#include "BluetoothPermission.h"
#include "DesktopBackend.h"
#include "InstanceChannel.h"
#include "MainWindow.h"
#include "QuitOnSignals.h"
#include "SingleInstanceGuard.h"
#include "Startup.h"

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Where QSettings keeps what the program remembers (the desktop portal's restore token).
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvo Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Kelvo Remote Server"));

    SingleInstanceGuard instance(QString::fromLatin1(Startup::singleInstanceKey));
    if (!instance.acquire()) {
        // The running copy brings its window up; the box says why nothing else starts.
        InstanceChannel::requestShow();
        Startup::reportAlreadyRunning();
        return 0;
    }
    installQuitOnSignals(&app);

    // Locals go in reverse: the permission, then the window (which stops both transports),
    // then the desktop back-end the window's sink and grabber use, then the single-instance
    // segment, then the application.
    const auto desktop = DesktopBackend::create();
    MainWindowServices services;
    services.inputSink = desktop->takeInputSink();
    services.screenGrabbers = [backend = desktop.get()] { return backend->makeScreenGrabber(); };
    services.monitorLists = [backend = desktop.get()] { return backend->makeMonitorList(); };
    MainWindow window(std::move(services));
    window.setWindowIcon(QIcon(QStringLiteral(":/resources/Icons/Company_Logo.png")));
    InstanceChannel channel;
    QObject::connect(&channel, &InstanceChannel::showRequested, &window, &MainWindow::bringToFront);
    channel.listen();
    const auto permission = createBluetoothPermissionSource();
    return Startup::settlePermissionAndRun(window, *permission,
                                           QSystemTrayIcon::isSystemTrayAvailable());
}
