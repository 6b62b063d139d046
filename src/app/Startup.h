#pragma once

#include <QStringList>

class BluetoothPermissionSource;
class QWidget;

namespace Startup {

inline constexpr auto singleInstanceKey =
    "NjyizVmpgrmzt_NukjpcTuvsrx_P2G3N4Q5-I4K0-84K9-5764-828634LLMEPD";

// True when any argument, the program path included, is exactly "--minimized".
bool startsMinimized(const QStringList &arguments);

// Shows the window in front, or leaves only the tray icon when started minimised. Without a
// notification area to come back from, a minimised start shows the window minimised instead.
void showOrHide(QWidget &window, bool notificationArea);

// The "Already Running" box of a second start.
void reportAlreadyRunning();

// Settles the Bluetooth permission, shows the window (or not) and runs the event loop.
// Returns the exit code: 0 when the permission is denied, else the event loop's.
int settlePermissionAndRun(QWidget &window, BluetoothPermissionSource &permission,
                           bool notificationArea = true);

} // namespace Startup
