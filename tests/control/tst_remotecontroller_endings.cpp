// Every way a phone's link ends, against everything the phone can hold: each cell ends with
// nothing held, nothing waiting and the stream stopped, and the next phone starts clean. Run
// with the real transports on loopback, both on a recording sink and on XTest into Xvfb, where
// the X server itself says which buttons and keys are down.

#include "BluetoothServer.h"
#include "FixedFrameSource.h"
#include "RecordingInputSink.h"
#include "RemoteController.h"
#include "ScreenFrame.h"
#include "TcpBluetoothStack.h"
#include "WifiServer.h"
#include "X11Display.h"
#include "X11InputSink.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>

#include <memory>

namespace {

QString distinctIdeographs(char16_t first, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text.append(QChar(static_cast<char16_t>(first + i)));
    return text;
}

bool isLeftUp(const std::vector<InputRecord> &batch)
{
    return batch == std::vector<InputRecord>{InputRecord::mouse({0, 0, 0, MouseFlag::LeftUp})};
}

struct Rig
{
    std::unique_ptr<InputSink> sink;
    RecordingInputSink *recording = nullptr;
    X11InputSink *x11 = nullptr;
    std::unique_ptr<RemoteController> controller;
    std::unique_ptr<WifiServer> wifi;
    TcpBluetoothState bluetoothState;
    std::unique_ptr<BluetoothServer> bluetooth;

    explicit Rig(bool onX11)
    {
        if (onX11) {
            auto x = X11InputSink::open();
            x11 = x.get();
            sink = std::move(x);
        } else {
            auto r = std::make_unique<RecordingInputSink>();
            recording = r.get();
            sink = std::move(r);
        }
        if (!sink)
            return;
        controller = std::make_unique<RemoteController>(*sink);
        wifi = std::make_unique<WifiServer>(0, nullptr, 0);
        // A frame of a few bytes; the stream's timing and back-pressure are what matter here.
        wifi->setFrameSourceFactory([] { return std::make_unique<FixedFrameSource>("frame"); });
        controller->setStreamControl(
            {[this](PhoneLink *, bool on) { wifi->setStreamingEnabled(on); },
             [this](PhoneLink *, int profile) { wifi->configureStream(profile); }});
        bluetooth =
            std::make_unique<BluetoothServer>(std::make_unique<TcpBluetoothStack>(bluetoothState));
        QObject::connect(wifi.get(), &WifiServer::linkOpened, controller.get(),
                         &RemoteController::attachLink);
        QObject::connect(bluetooth.get(), &BluetoothServer::linkOpened, controller.get(),
                         &RemoteController::attachLink);
        wifi->startServer();
        bluetooth->startServer();
    }

    ~Rig()
    {
        bluetooth.reset();
        wifi.reset();
        controller.reset();
    }

    quint16 port(const QString &transport) const
    {
        return transport == QLatin1String("wifi") ? wifi->serverPort()
                                                  : bluetoothState.listener->serverPort();
    }

    bool streaming() const
    {
        const auto *timer = wifi->findChild<QTimer *>(QStringLiteral("streamTimer"));
        return timer && timer->isActive();
    }

    void stop(const QString &transport)
    {
        if (transport == QLatin1String("wifi"))
            wifi->stopServer();
        else
            bluetooth->stopServer();
    }

    void restart(const QString &transport)
    {
        if (transport == QLatin1String("wifi"))
            wifi->startServer();
        else
            bluetooth->startServer();
    }
};

// A phone connected to the transport and taken by the controller.
std::unique_ptr<QTcpSocket> connectPhone(Rig &rig, const QString &transport)
{
    const std::size_t before = rig.controller->links().size();
    auto phone = std::make_unique<QTcpSocket>();
    phone->connectToHost(QHostAddress::LocalHost, rig.port(transport));
    if (!phone->waitForConnected(5000))
        return nullptr;
    phone->write("CLIENT_HELLO\n");
    if (!QTest::qWaitFor([&] { return rig.controller->links().size() > before; }, 5000))
        return nullptr;
    return phone;
}

void resetConnection(QTcpSocket &phone)
{
    const linger reset = {1, 0};
    ::setsockopt(int(phone.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    phone.abort();
}

} // namespace

class TestRemoteControllerEndings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void linkEnds_nothingHeldNothingWaitingStreamStopped_nextPhoneClean_data();
    void linkEnds_nothingHeldNothingWaitingStreamStopped_nextPhoneClean();

private:
    std::unique_ptr<X11Display> x;
};

void TestRemoteControllerEndings::initTestCase()
{
    // Everything this test expects to hear is asserted; the transports' own progress lines are
    // the only other output.
    x = std::make_unique<X11Display>();
    QVERIFY(x->isOpen());
}

void TestRemoteControllerEndings::
    linkEnds_nothingHeldNothingWaitingStreamStopped_nextPhoneClean_data()
{
    QTest::addColumn<QString>("sink");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("holding");

    for (const char *sink : {"recording", "x11"}) {
        for (const char *transport : {"wifi", "bluetooth"}) {
            for (const char *ending : {"orderly close", "reset", "CLIENT_DISCONNECT", "stop",
                                       "replacement", "silence, then back"}) {
                for (const char *holding : {"left button", "text and a combination", "stream"}) {
                    // The stream only ever goes to a Wi-Fi phone; a phone that is sent one and
                    // acknowledges it is not silent (the test command's packet filter shows one
                    // that stops).
                    if ((QLatin1String(transport) == QLatin1String("bluetooth") ||
                         QLatin1String(ending) == QLatin1String("silence, then back")) &&
                        QLatin1String(holding) == QLatin1String("stream"))
                        continue;
                    QTest::addRow("%s, %s, %s, %s", sink, transport, ending, holding)
                        << sink << transport << ending << holding;
                }
            }
        }
    }
}

void TestRemoteControllerEndings::linkEnds_nothingHeldNothingWaitingStreamStopped_nextPhoneClean()
{
    QFETCH(QString, sink);
    QFETCH(QString, transport);
    QFETCH(QString, ending);
    QFETCH(QString, holding);

    Rig rig(sink == QLatin1String("x11"));
    QVERIFY(rig.controller);
    auto phone = connectPhone(rig, transport);
    QVERIFY(phone);
    PhoneLink *link = rig.controller->links().front();

    // The phone takes hold of something.
    if (holding == QLatin1String("left button")) {
        phone->write("MOUSE:DOWN\n");
        QTRY_COMPARE(rig.controller->leftButtonHolder(), link);
        if (rig.x11)
            QTRY_COMPARE(x->buttonsDown(), 1u);
    } else if (holding == QLatin1String("text and a combination")) {
        // More characters off the layout than spare keycodes: most of it waits in the X11 sink.
        phone->write(
            ("TEXT:" + distinctIdeographs(0x6000, 200) + "\nCOMBO:CTRL+SHIFT+ESC\n").toUtf8());
        if (rig.x11)
            QTRY_VERIFY(rig.x11->pendingRecordCount() > 4);
        else
            QTRY_COMPARE(rig.recording->batches.size(), std::size_t(2));
    } else {
        phone->write("STREAM:START\n");
        QTRY_VERIFY(rig.streaming());
    }

    // The link ends.
    std::unique_ptr<QTcpSocket> next;
    if (ending == QLatin1String("orderly close")) {
        phone->disconnectFromHost();
    } else if (ending == QLatin1String("reset")) {
        resetConnection(*phone);
    } else if (ending == QLatin1String("CLIENT_DISCONNECT")) {
        phone->write("CLIENT_DISCONNECT\n");
    } else if (ending == QLatin1String("stop")) {
        rig.stop(transport);
    } else if (ending == QLatin1String("silence, then back")) {
        // The phone vanished without a word (its old connection stays open, silent), and comes
        // back from the same address; any silence counts here.
        rig.wifi->setSilenceBeforeReplacing(std::chrono::milliseconds(0));
        rig.bluetooth->setSilenceBeforeReplacing(std::chrono::milliseconds(0));
        next = std::make_unique<QTcpSocket>();
        next->connectToHost(QHostAddress::LocalHost, rig.port(transport));
        next->write("CLIENT_HELLO\n");
    } else {
        // The same phone comes back at once over a new connection after its old one was reset.
        resetConnection(*phone);
        next = std::make_unique<QTcpSocket>();
        next->connectToHost(QHostAddress::LocalHost, rig.port(transport));
        next->write("CLIENT_HELLO\n");
    }
    const auto attached = [&] {
        const std::vector<PhoneLink *> links = rig.controller->links();
        return std::find(links.begin(), links.end(), link) != links.end();
    };
    QTRY_VERIFY(!attached());

    // Nothing is held, nothing waits, the stream has stopped.
    QCOMPARE(rig.controller->leftButtonHolder(), nullptr);
    QVERIFY(!rig.streaming());
    if (rig.recording) {
        const InputOrigin origin = rig.recording->origins.empty() ? 0 : rig.recording->origins[0];
        if (origin != 0)
            QVERIFY(std::find(rig.recording->discarded.begin(), rig.recording->discarded.end(),
                              origin) != rig.recording->discarded.end());
        if (holding == QLatin1String("left button"))
            QVERIFY(isLeftUp(rig.recording->batches.back()));
    } else {
        QTRY_COMPARE(x->buttonsDown(), 0u);
        QCOMPARE(rig.x11->pendingRecordCount(), std::size_t(0));
        QCOMPARE(x->keysDown(), 0);
        // Nothing of the phone's text keeps coming in after it is gone.
        QTest::qWait(150);
        QCOMPARE(rig.x11->pendingRecordCount(), std::size_t(0));
        QCOMPARE(x->keysDown(), 0);
    }

    // The next phone starts from a clean state: its own drag works as usual.
    if (ending == QLatin1String("stop"))
        rig.restart(transport);
    if (next) {
        // Over Wi-Fi the server looks at the old connection before refusing a newcomer, so the
        // phone is taken at once. Over Bluetooth it may have seen the newcomer before the reset:
        // then it was refused, and the phone tries again as a phone would.
        const bool taken = QTest::qWaitFor([&] { return !rig.controller->links().empty(); }, 2000);
        QVERIFY(taken || (transport == QLatin1String("bluetooth") &&
                          ending == QLatin1String("replacement")));
        if (!taken) {
            next.reset();
            next = connectPhone(rig, transport);
        }
    } else {
        next = connectPhone(rig, transport);
    }
    QVERIFY(next);
    QTRY_VERIFY(!rig.controller->links().empty());
    const std::size_t batchesBefore = rig.recording ? rig.recording->batches.size() : 0;
    next->write("MOUSE:DOWN\n");
    QTRY_VERIFY(rig.controller->leftButtonHolder() != nullptr);
    if (rig.x11)
        QTRY_COMPARE(x->buttonsDown(), 1u);
    next->write("MOUSE:UP\n");
    QTRY_COMPARE(rig.controller->leftButtonHolder(), nullptr);
    if (rig.x11)
        QTRY_COMPARE(x->buttonsDown(), 0u);
    else
        QCOMPARE(rig.recording->batches.size(), batchesBefore + 2);
}

REMOTE_XVFB_CORE_TEST_MAIN(TestRemoteControllerEndings, 1280, 800)

#include "tst_remotecontroller_endings.moc"
