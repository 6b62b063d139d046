/*
 * Drives the start-up decisions without a real Bluetooth permission or a user. A scripted source
 * supplies the permission states, Startup::settlePermissionAndRun acts on them, and the tests
 * check its return value, the window and the message boxes. That call blocks while the event loop
 * runs, so timers that look at the window or end the loop must be queued before it. Expected log
 * lines are announced with ignoreMessage, which also fails the test if the line never comes.
 * Argument matching and the single-instance guard are tested apart from this path.
 */
#include "BluetoothPermission.h"
#include "MessageBoxCloser.h"
#include "SingleInstanceGuard.h"
#include "Startup.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <QWidget>

#include <deque>

namespace {

// Answers check() from a script; request() answers on the next turn of the event loop.
class ScriptedPermission final : public BluetoothPermissionSource
{
public:
    // Needs at least one entry before check() runs, since front() on an empty deque is undefined.
    // The last entry is never removed and answers every later check: {Undetermined, Granted} gives
    // Undetermined once, then Granted from there on.
    std::deque<PermissionStatus> answers;
    int requests = 0;

    PermissionStatus check() override
    {
        const PermissionStatus next = answers.front();
        if (answers.size() > 1)
            answers.pop_front();
        return next;
    }
    void request(QObject *context, std::function<void()> answered) override
    {
        ++requests;
        // The zero timer holds the answer back until an event loop runs, so the caller has
        // returned from request() by then. If context is destroyed first, the answer is dropped.
        QTimer::singleShot(0, context, std::move(answered));
    }
};

} // namespace

// Lets the enum serve as a test data column for addColumn and QFETCH. The macro has to stand at
// global scope.
Q_DECLARE_METATYPE(PermissionStatus)

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void startsMinimized_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("minimized");
        const QString app = QStringLiteral("/opt/remote/KelvoRemoteServer");
        QTest::newRow("none") << QStringList{app} << false;
        QTest::newRow("exact") << QStringList{app, QStringLiteral("--minimized")} << true;
        QTest::newRow("anywhere") << QStringList{app, QStringLiteral("-x"),
                                                 QStringLiteral("--minimized"), QStringLiteral("y")}
                                  << true;
        // From here on, near misses: the flag counts only as a whole argument with the same case,
        // so an attached value or a leading blank is enough to turn it off.
        QTest::newRow("upper case") << QStringList{app, QStringLiteral("--Minimized")} << false;
        QTest::newRow("one dash") << QStringList{app, QStringLiteral("-minimized")} << false;
        QTest::newRow("three dashes") << QStringList{app, QStringLiteral("---minimized")} << false;
        QTest::newRow("with value") << QStringList{app, QStringLiteral("--minimized=1")} << false;
        QTest::newRow("blank around") << QStringList{app, QStringLiteral(" --minimized")} << false;
    }
    void startsMinimized()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, minimized);
        QCOMPARE(Startup::startsMinimized(arguments), minimized);
    }

    void grantedShowsWindowAndRunsLoop()
    {
        QWidget window;
        ScriptedPermission permission;
        permission.answers = {PermissionStatus::Granted};
        QTest::ignoreMessage(QtDebugMsg, "Bluetooth permission already granted.");
        bool visibleInLoop = false;
        // Fires once the loop is running, so it sees the window as it is inside the loop. Its
        // exit(0) ends the loop and so lets the blocking call below return.
        QTimer::singleShot(0, qApp, [&] {
            visibleInLoop = window.isVisible();
            QCoreApplication::exit(0);
        });
        QCOMPARE(Startup::settlePermissionAndRun(window, permission), 0);
        QVERIFY(visibleInLoop);
        QCOMPARE(permission.requests, 0);
    }

    void deniedShowsCriticalBoxAndSkipsLoop()
    {
        QWidget window;
        ScriptedPermission permission;
        permission.answers = {PermissionStatus::Denied};
        MessageBoxCloser closer;
        // Armed before the call because the box opens inside it, where the test itself has no
        // chance to act.
        closer.arm();
        // The signal is emitted when exec() is about to return, which makes its count a witness
        // for whether the loop was entered.
        QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
        QTest::ignoreMessage(QtWarningMsg, "Bluetooth permission is explicitly denied.");
        QCOMPARE(Startup::settlePermissionAndRun(window, permission), 0);
        QCOMPARE(closer.shown, 1);
        QCOMPARE(closer.icon, QMessageBox::Critical);
        QCOMPARE(closer.title, QStringLiteral("Bluetooth Error"));
        QCOMPARE(closer.text, QStringLiteral("Bluetooth access is disabled in OS settings. Enable "
                                             "it to run this application."));
        QVERIFY(!window.isVisible());
        QCOMPARE(aboutToQuit.count(), 0); // the event loop never ran
    }

    void undeterminedThenGrantedShowsWindowOnlyAfterAnswer()
    {
        QWidget window;
        ScriptedPermission permission;
        permission.answers = {PermissionStatus::Undetermined, PermissionStatus::Granted};
        QTest::ignoreMessage(QtDebugMsg, "Permission undetermined. Requesting user permission...");
        QTest::ignoreMessage(QtDebugMsg, "Permission granted by user!");
        // Starts at the opposite of the expected value, so the test also fails if the first timer
        // never fires.
        bool visibleBeforeAnswer = true;
        bool visibleAfterAnswer = false;
        // Runs before the request's answer, which is queued behind it.
        QTimer::singleShot(0, qApp, [&] { visibleBeforeAnswer = window.isVisible(); });
        // The delay leaves room for the zero-timer answer and the second check to happen before
        // the window is looked at.
        QTimer::singleShot(50, qApp, [&] {
            visibleAfterAnswer = window.isVisible();
            QCoreApplication::exit(0);
        });
        QCOMPARE(Startup::settlePermissionAndRun(window, permission), 0);
        QCOMPARE(permission.requests, 1);
        QVERIFY(!visibleBeforeAnswer);
        QVERIFY(visibleAfterAnswer);
    }

    void undeterminedThenRefusedQuitsWithWarning_data()
    {
        QTest::addColumn<PermissionStatus>("second");
        QTest::newRow("denied") << PermissionStatus::Denied;
        // A grant that a fresh check does not confirm counts as a refusal.
        QTest::newRow("still undetermined") << PermissionStatus::Undetermined;
    }
    void undeterminedThenRefusedQuitsWithWarning()
    {
        QFETCH(PermissionStatus, second);
        QWidget window;
        ScriptedPermission permission;
        // The second status stays as the last entry, so further checks cannot run out of answers.
        permission.answers = {PermissionStatus::Undetermined, second};
        MessageBoxCloser closer;
        closer.arm();
        QTest::ignoreMessage(QtDebugMsg, "Permission undetermined. Requesting user permission...");
        QTest::ignoreMessage(QtWarningMsg, "Permission denied by user. Closing application.");
        // No timer calls exit here: the call returns only if the refusal itself ends the loop.
        QCOMPARE(Startup::settlePermissionAndRun(window, permission), 0);
        QCOMPARE(closer.shown, 1);
        QCOMPARE(closer.icon, QMessageBox::Warning);
        QCOMPARE(closer.title, QStringLiteral("Permission Denied"));
        QCOMPARE(closer.text,
                 QStringLiteral("Bluetooth access is required for remote server connectivity."));
        QVERIFY(!window.isVisible());
    }

    void singleInstanceGuard()
    {
        // A fresh key for each run keeps parallel runs, or a running application, from making the
        // first acquire fail.
        const QString key = QStringLiteral("remote-test-") + QUuid::createUuid().toString();
        // Held by pointer so that reset() can destroy the guard in mid-test, since destruction is
        // what has to free the key.
        auto first = std::make_unique<SingleInstanceGuard>(key);
        QVERIFY(first->acquire());
        SingleInstanceGuard second(key);
        QVERIFY(!second.acquire());
        first.reset();
        SingleInstanceGuard third(key);
        // The refused second guard is still alive here, so this also shows that a failed acquire
        // does not hold the key.
        QVERIFY(third.acquire());
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
