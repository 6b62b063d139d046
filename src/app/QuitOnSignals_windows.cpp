#include "QuitOnSignals.h"

#include <QCoreApplication>
#include <QDebug>

#include <windows.h>

// Two ways lead from Windows to an orderly end:
//  - The end of the session (log-off, shutdown, restart) arrives as WM_QUERYENDSESSION and
//    WM_ENDSESSION at every top-level window. Qt answers them itself: inside WM_ENDSESSION it
//    emits aboutToQuit, on which the window stops both transports with their farewells, before
//    the system ends the process. Nothing is needed here for it.
//  - Console control events: Ctrl+C or Ctrl+Break in a console the program is attached to, the
//    console window being closed, or a tool that attaches to the program's console to stop it
//    (as service wrappers do). They arrive on a thread the system starts for the event; the
//    handler below asks the event loop to quit, the same way the tray's "Quit" does.
namespace {

// Set once the application object is going away, that is after the window has said its
// farewells. Written once by installQuitOnSignals, before the handler can run.
HANDLE finishedEvent = nullptr;

// After a close, log-off or shutdown event Windows ends the process as soon as the handler
// returns, and at the latest after 5 s; the handler waits for the farewells up to this long.
constexpr DWORD farewellWaitMs = 4000;

BOOL WINAPI onConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(finishedEvent, farewellWaitMs);
    return TRUE;
}

void signalFinished()
{
    SetEvent(finishedEvent);
}

} // namespace

void installQuitOnSignals(QObject *)
{
    if (finishedEvent)
        return;
    finishedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!finishedEvent)
        return;
    qAddPostRoutine(signalFinished);
    if (!SetConsoleCtrlHandler(onConsoleControl, TRUE))
        qWarning() << "Console control events will not end the program:" << GetLastError();
}
