// A console control event ends the event loop the orderly way (aboutToQuit, then exec()
// returning 0), like the tray's "Quit". Built for Windows and run under Wine.

#include "QuitOnSignals.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <windows.h>

class TestWineQuitOnSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ctrlC_quitsEventLoop();
};

void TestWineQuitOnSignals::initTestCase()
{
    // Started with pipes for its output, the program sits on a console without a window, on
    // which Wine raises no events; a console of its own works as on Windows. Standard output
    // and error stay the pipes they were.
    if (!GetConsoleWindow()) {
        FreeConsole();
        QVERIFY(AllocConsole());
    }
    installQuitOnSignals(qApp);
    // A second call changes nothing: still one handler, one post routine.
    installQuitOnSignals(qApp);
}

void TestWineQuitOnSignals::ctrlC_quitsEventLoop()
{
    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
    bool raised = false;
    QTimer::singleShot(50, qApp, [&raised] {
        // Every process on this console gets it: this one, as the only one.
        raised = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    });
    // Without the event the loop ends here, with another code.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(3); });

    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(raised);
    QCOMPARE(aboutToQuit.count(), 1);
}

QTEST_GUILESS_MAIN(TestWineQuitOnSignals)
#include "tst_wine_quitonsignals.moc"
