#include "BluetoothPermission.h"
#include "MainWindow.h"
#include "QuitOnSignals.h"
#include "SingleInstanceGuard.h"
#include "Startup.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);

    SingleInstanceGuard instance(QString::fromLatin1(Startup::singleInstanceKey));
    if (!instance.acquire()) {
        Startup::reportAlreadyRunning();
        return 0;
    }
    installQuitOnSignals(&app);

    // Locals go in reverse: the permission, then the window (which stops both transports),
    // then the single-instance segment, then the application.
    MainWindow window;
    window.setWindowIcon(QIcon(QStringLiteral(":/resources/Icons/Company_Logo.png")));
    const auto permission = createBluetoothPermissionSource();
    return Startup::settlePermissionAndRun(window, *permission);
}
