/*
 * Settles what the program shows at launch. settlePermissionAndRun() looks at the Bluetooth
 * permission first and enters the event loop unless it is denied. It calls showOrHide() only once
 * the permission is granted, and that reads the command line itself through startsMinimized().
 */
#include "Startup.h"

#include "BluetoothPermission.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QWidget>

namespace Startup {

// Case counts and nothing may be attached: --Minimized or --minimized=1 starts the window
// normally.
bool startsMinimized(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("--minimized"), Qt::CaseSensitive);
}

void showOrHide(QWidget &window, bool notificationArea)
{
    if (startsMinimized(QCoreApplication::arguments())) {
        if (notificationArea)
            window.hide();
        else
            window.showMinimized();
        return;
    }
    // raise() and activateWindow() come after show(), since a hidden window cannot be put in
    // front.
    window.show();
    window.raise();
    window.activateWindow();
}

void reportAlreadyRunning()
{
    QMessageBox::information(
        nullptr, QStringLiteral("Already Running"),
        QStringLiteral(
            "Devedizoz & Id-Ar Aduvev Evozaz is already running.\nCheck your system tray."),
        QMessageBox::Ok, QMessageBox::NoButton);
}

int settlePermissionAndRun(QWidget &window, BluetoothPermissionSource &permission,
                           bool notificationArea)
{
    switch (permission.check()) {
    case PermissionStatus::Granted:
        qDebug() << "Bluetooth permission already granted.";
        showOrHide(window, notificationArea);
        break;
    // The main event loop is not entered on this path; the message box runs its own until closed.
    case PermissionStatus::Denied:
        qWarning() << "Bluetooth permission is explicitly denied.";
        QMessageBox::critical(
            nullptr, QStringLiteral("Bluetooth Error"),
            QStringLiteral(
                "Bluetooth access is disabled in OS settings. Enable it to run this application."),
            QMessageBox::Ok, QMessageBox::NoButton);
        return 0;
    // The answer comes through the callback, and the break leads on to the event loop meanwhile.
    // Window and permission are captured by reference and must outlive the answer.
    case PermissionStatus::Undetermined:
        qDebug() << "Permission undetermined. Requesting user permission...";
        // The window stays unshown until the answer is in; the answer is read afresh.
        permission.request(qApp, [&window, &permission, notificationArea] {
            // Anything but Granted counts as a refusal here, Undetermined included, and ends the
            // program.
            if (permission.check() == PermissionStatus::Granted) {
                qDebug() << "Permission granted by user!";
                showOrHide(window, notificationArea);
                return;
            }
            qWarning() << "Permission denied by user. Closing application.";
            QMessageBox::warning(
                nullptr, QStringLiteral("Permission Denied"),
                QStringLiteral("Bluetooth access is required for remote server connectivity."),
                QMessageBox::Ok, QMessageBox::NoButton);
            QCoreApplication::quit();
        });
        break;
    }
    return QApplication::exec();
}

} // namespace Startup
