// The channel a second start uses to reach the running copy.

#include "InstanceChannel.h"

#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString uniqueName()
{
    return QStringLiteral("remote-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

// What a killed copy leaves: a socket file nobody listens on.
bool leaveStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    if (fd < 0 || size_t(bytes.size()) >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound && QFile::exists(path);
}

} // namespace

class TestInstanceChannel : public QObject
{
    Q_OBJECT

private slots:
    void requestShow_reachesTheRunningCopy();
    void requestShow_nobodyListening_false();
    void listen_staleSocketLeftBehind_takenOver();
    void otherWords_orSilence_notAShowRequest();
    void defaultName_isStableForTheUser();
};

void TestInstanceChannel::requestShow_reachesTheRunningCopy()
{
    const QString name = uniqueName();
    InstanceChannel running(name);
    QVERIFY(running.listen());
    QSignalSpy shown(&running, &InstanceChannel::showRequested);
    bool answered = false;
    // The second start blocks while it asks; the running copy answers from its event loop.
    QTimer::singleShot(0, this, [&] { answered = InstanceChannel::requestShow(name, 2000); });
    QTRY_COMPARE(shown.count(), 1);
    QVERIFY(answered);
}

void TestInstanceChannel::requestShow_nobodyListening_false()
{
    QVERIFY(!InstanceChannel::requestShow(uniqueName(), 300));
}

void TestInstanceChannel::listen_staleSocketLeftBehind_takenOver()
{
    const QString name = uniqueName();
    QVERIFY(leaveStaleSocket(QDir(QDir::tempPath()).filePath(name)));
    QVERIFY(!InstanceChannel::requestShow(name, 300));

    InstanceChannel running(name);
    QVERIFY(running.listen());
    QSignalSpy shown(&running, &InstanceChannel::showRequested);
    QTimer::singleShot(0, this, [&] { InstanceChannel::requestShow(name, 2000); });
    QTRY_COMPARE(shown.count(), 1);
}

void TestInstanceChannel::otherWords_orSilence_notAShowRequest()
{
    const QString name = uniqueName();
    InstanceChannel running(name);
    QVERIFY(running.listen());
    QSignalSpy shown(&running, &InstanceChannel::showRequested);
    QLocalSocket wrong;
    wrong.connectToServer(name);
    QVERIFY(wrong.waitForConnected(2000));
    wrong.write("hide\n");
    QLocalSocket silent;
    silent.connectToServer(name);
    QVERIFY(silent.waitForConnected(2000));
    QTRY_COMPARE(wrong.state(), QLocalSocket::UnconnectedState);
    // The silent one is let go after a while.
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, 5000);
    QCOMPARE(shown.count(), 0);
}

void TestInstanceChannel::defaultName_isStableForTheUser()
{
    QCOMPARE(InstanceChannel::defaultName(), InstanceChannel::defaultName());
    QVERIFY(InstanceChannel::defaultName().startsWith(QStringLiteral("KelvoRemoteServer-")));
}

QTEST_GUILESS_MAIN(TestInstanceChannel)
#include "tst_instancechannel.moc"
