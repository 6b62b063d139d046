#include "BluetoothPermission.h"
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

    SingleInstanceGuard instance(QString::fromLatin1(Startup::singleInstanceKey));
    if (!instance.acquire()) {
        // The running copy brings its window up; the box says why nothing else starts.
        InstanceChannel::requestShow();
        Startup::reportAlreadyRunning();
        return 0;
    }
    installQuitOnSignals(&app);

    // Locals go in reverse: the permission, then the window (which stops both transports),
    // then the single-instance segment, then the application.
    MainWindow window;
    window.setWindowIcon(QIcon(QStringLiteral(":/resources/Icons/Company_Logo.png")));
    InstanceChannel channel;
    QObject::connect(&channel, &InstanceChannel::showRequested, &window, &MainWindow::bringToFront);
    channel.listen();
    const auto permission = createBluetoothPermissionSource();
    return Startup::settlePermissionAndRun(window, *permission,
                                           QSystemTrayIcon::isSystemTrayAvailable());
}
