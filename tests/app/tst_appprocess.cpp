// The built server as a user meets it: started on a private X display, a second start,
// a start after a crash, a minimised start, and the end through SIGTERM.

#include "ServerProcess.h"
#include "X11Display.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QTest>

namespace {

const QString mainTitle = QStringLiteral("Kelvo Remote Server");
const QString alreadyRunning = QStringLiteral("Already Running");

std::unique_ptr<ServerProcess> startServer(const QStringList &arguments = {},
                                           const ServerProcess *sameUserAs = nullptr)
{
    const QString binary = QStringLiteral(REMOTE_SERVER_BINARY);
    auto server = sameUserAs ? std::make_unique<ServerProcess>(binary, *sameUserAs)
                             : std::make_unique<ServerProcess>(binary);
    server->setQuiet(true);
    if (!server->start(arguments))
        return nullptr;
    return server;
}

} // namespace

class TestAppProcess : public QObject
{
    Q_OBJECT

private slots:
    void secondStartShowsAlreadyRunningAndExitsZero()
    {
        X11Display x;
        QVERIFY(x.isOpen());
        auto first = startServer();
        QVERIFY(first);
        QVERIFY(x.waitForMapped(mainTitle));

        auto second = startServer({QStringLiteral("--minimized")}, first.get());
        QVERIFY(second);
        QVERIFY(x.waitForMapped(alreadyRunning));
        x.requestClose(x.findMapped(alreadyRunning));
        QVERIFY2(second->waitForCleanExit(), qPrintable(second->exitDescription()));

        QVERIFY(first->isRunning());
        QVERIFY(x.findMapped(mainTitle));
        QVERIFY2(first->terminate(), qPrintable(first->exitDescription()));
    }

    void segmentOfKilledInstanceDoesNotBlock()
    {
        X11Display x;
        auto crashed = startServer();
        QVERIFY(crashed);
        QVERIFY(x.waitForMapped(mainTitle));
        crashed->kill();
        QTRY_VERIFY(!x.findMapped(mainTitle));

        auto next = startServer({}, crashed.get());
        QVERIFY(next);
        QVERIFY(x.waitForMapped(mainTitle));
        QVERIFY(!x.findMapped(alreadyRunning));
        QVERIFY2(next->terminate(), qPrintable(next->exitDescription()));
    }

    void minimizedStartShowsNoWindow()
    {
        X11Display x;
        auto minimized = startServer({QStringLiteral("--minimized")});
        QVERIFY(minimized);
        // Give it every chance to map a window it should not map.
        QTest::qWait(1500);
        QVERIFY(minimized->isRunning());
        QVERIFY(!x.findMapped(mainTitle));
        QVERIFY2(minimized->terminate(), qPrintable(minimized->exitDescription()));

        auto shown = startServer({QStringLiteral("--minimized=yes")});
        QVERIFY(shown);
        QVERIFY(x.waitForMapped(mainTitle));
        QVERIFY2(shown->terminate(), qPrintable(shown->exitDescription()));
    }
};

int main(int argc, char **argv)
{
    XvfbServer xvfb(1280, 800);
    if (!xvfb.startAndExport()) {
        fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    TestAppProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appprocess.moc"
