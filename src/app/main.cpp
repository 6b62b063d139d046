#include "ApprovalDialog.h"
#include "BluetoothPermission.h"
#include "BrowserTransport.h"
#include "DesktopBackend.h"
#include "InstanceChannel.h"
#include "MainWindow.h"
#include "QuitOnSignals.h"
#include "RemoteService.h"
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

    // Locals go in reverse: the permission, then the window, then the service (which stops every
    // transport), then the desktop back-end the service's sink and grabbers use, then the
    // single-instance segment, then the application.
    const auto desktop = DesktopBackend::create();
    RemoteServices services;
    services.inputSink = desktop->takeInputSink();
    services.screenGrabbers = [backend = desktop.get()] { return backend->makeScreenGrabber(); };
    services.approvalPrompt = std::make_unique<ApprovalDialog>();
    services.makeBrowserServer = createPlatformBrowserServer;
    RemoteService service(std::move(services));

    MainWindowServices windowServices;
    windowServices.monitorLists = [backend = desktop.get()] { return backend->makeMonitorList(); };
    MainWindow window(service, std::move(windowServices));
    window.showDesktopNotice(desktop->notice());
    QObject::connect(desktop.get(), &DesktopBackend::noticeChanged, &window,
                     &MainWindow::showDesktopNotice);
    window.setWindowIcon(QIcon(QStringLiteral(":/resources/Icons/Company_Logo.png")));
    QObject::connect(&window, &MainWindow::connectBrowserRequested, &window, [&] {
        showBrowserPairing(service.transport(PhoneLink::Kind::Browser), &window);
    });
    // Every way in announces its address as it starts: the window listens first.
    service.start();
    InstanceChannel channel;
    QObject::connect(&channel, &InstanceChannel::showRequested, &window, &MainWindow::bringToFront);
    channel.listen();
    const auto permission = createBluetoothPermissionSource();
    return Startup::settlePermissionAndRun(window, *permission,
                                           QSystemTrayIcon::isSystemTrayAvailable());
}
