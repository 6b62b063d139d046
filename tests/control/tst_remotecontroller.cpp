// The controller on its own: command lines from fake links into a recording sink.

#include "FakePhoneLink.h"
#include "RecordingInputSink.h"
#include "RemoteController.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using Batches = std::vector<std::vector<InputRecord>>;

// A press without movement. Tests compare whole batches, so one stray record or offset makes them
// fail.
InputRecord leftDown()
{
    return InputRecord::mouse({0, 0, 0, MouseFlag::LeftDown});
}
InputRecord leftUp()
{
    return InputRecord::mouse({0, 0, 0, MouseFlag::LeftUp});
}

// The controller refers to sink and its stream callbacks write to this object's list, so a Rig
// must not be moved. Being declared before stream, the controller is destroyed after it.
struct Rig
{
    RecordingInputSink sink;
    RemoteController controller{sink};
    QStringList stream;

    // Turns stream commands into words in one list, so a test can check their order as well as
    // their number. The link passed along is ignored: who sent the command makes no difference
    // here.
    Rig()
    {
        controller.setStreamControl({[this](PhoneLink *, bool on) {
                                         stream
                                             << (on ? QStringLiteral("on") : QStringLiteral("off"));
                                     },
                                     [this](PhoneLink *, int profile) {
                                         stream << QStringLiteral("profile %1").arg(profile);
                                     }});
    }

    // The test owns the link while the controller only points to it. Resetting the returned
    // pointer is thus a way to end a link without closing it.
    std::unique_ptr<FakePhoneLink> phone(PhoneLink::Kind kind = PhoneLink::Kind::Wifi)
    {
        auto link = std::make_unique<FakePhoneLink>(kind);
        controller.attachLink(link.get());
        return link;
    }
};

} // namespace

class TestRemoteController : public QObject
{
    Q_OBJECT

private slots:
    void lines_runForTheirLink_eachLinkItsOwnOrigin();
    void drag_data();
    void drag();
    void heldButton_releasedWhenItsLinkEnds_notWhenAnotherEnds();
    void heldButton_releasedByAnyLinksReleaseCommand();
    void linkEnd_dropsOnlyItsOwnWaitingInput();
    void linkDestroyedWithoutClosing_isLetGo();
    void controllerDestroyed_releasesHeldButton();
    void closedLink_linesIgnored();
    void hello_answeredOnEveryLink_bluetoothFirst();
    void disconnect_dropsEveryLink();
    void streamCommands_reachTheStreamFromEitherLink();
    void connectedAndDisconnected_announcedWithKind();
};

// Each command that does something gives one batch: the move is one record, the right click two,
// and the unknown line none, so three lines leave two batches.
void TestRemoteController::lines_runForTheirLink_eachLinkItsOwnOrigin()
{
    Rig rig;
    auto a = rig.phone();
    auto b = rig.phone(PhoneLink::Kind::Bluetooth);
    a->receive(QStringLiteral("MOUSE:10,-4"));
    b->receive(QStringLiteral("BTN:RIGHT"));
    a->receive(QStringLiteral("unknown"));
    QCOMPARE(rig.sink.batches.size(), std::size_t(2));
    // The movement is scaled on its way to the sink: 10,-4 arrives as 19,-8, not as the raw
    // numbers.
    QCOMPARE(rig.sink.batches[0],
             std::vector<InputRecord>{InputRecord::mouse({19, -8, 0, MouseFlag::Move})});
    QCOMPARE(rig.sink.batches[1].size(), std::size_t(2));
    // Origins tell the sink whose input is whose. They must be non-zero and differ between links,
    // or ending one phone could discard the input of another.
    QVERIFY(rig.sink.origins[0] != 0);
    QVERIFY(rig.sink.origins[1] != 0);
    QVERIFY(rig.sink.origins[0] != rig.sink.origins[1]);
}

// Every row must end with the button up. Rows mix the spellings MOUSE:DOWN, BTN:DOWN and
// BTN:LEFT_DOWN, which all press the same button.
void TestRemoteController::drag_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<Batches>("expected");
    // A repeated press or release sends nothing: four lines, two batches.
    QTest::newRow("press twice, release twice")
        << QStringList{"MOUSE:DOWN", "MOUSE:DOWN", "BTN:UP", "BTN:UP"}
        << Batches{{leftDown()}, {leftUp()}};
    // The click sends its own down and up although the button is already down, and this clears the
    // hold, so the final release adds no third batch. The spaces and the carriage return around
    // the line must be ignored.
    QTest::newRow("a click while held ends the drag")
        << QStringList{"BTN:LEFT_DOWN", "  BTN:LEFT\r", "BTN:LEFT_UP"}
        << Batches{{leftDown()}, {leftDown(), leftUp()}};
    // The right click leaves the hold alone, so the last line still has a left button to release.
    QTest::newRow("right click keeps the drag")
        << QStringList{"BTN:DOWN", "BTN:RIGHT", "MOUSE:UP"}
        << Batches{{leftDown()},
                   {InputRecord::mouse({0, 0, 0, MouseFlag::RightDown}),
                    InputRecord::mouse({0, 0, 0, MouseFlag::RightUp})},
                   {leftUp()}};
}

void TestRemoteController::drag()
{
    QFETCH(QStringList, lines);
    QFETCH(Batches, expected);
    Rig rig;
    auto phone = rig.phone();
    for (const QString &line : lines)
        phone->receive(line);
    QCOMPARE(rig.sink.batches, expected);
    QCOMPARE(rig.controller.leftButtonHolder(), nullptr);
}

// The hold belongs to the link whose press took effect. A second press from b neither sends input
// nor takes over, so b's end must leave a's drag running.
void TestRemoteController::heldButton_releasedWhenItsLinkEnds_notWhenAnotherEnds()
{
    Rig rig;
    auto a = rig.phone();
    auto b = rig.phone(PhoneLink::Kind::Bluetooth);
    a->receive(QStringLiteral("MOUSE:DOWN"));
    b->receive(QStringLiteral("MOUSE:DOWN")); // already held: nothing
    QCOMPARE(rig.controller.leftButtonHolder(), a.get());

    b->hangUp();
    QCOMPARE(rig.sink.batches, (Batches{{leftDown()}}));
    QCOMPARE(rig.controller.leftButtonHolder(), a.get());

    a->hangUp();
    // The controller sends the release itself, since a phone that is gone can no longer do so.
    QCOMPARE(rig.sink.batches, (Batches{{leftDown()}, {leftUp()}}));
    QCOMPARE(rig.controller.leftButtonHolder(), nullptr);

    // The next phone starts clean: its own drag works as usual.
    auto next = rig.phone();
    next->receive(QStringLiteral("MOUSE:DOWN"));
    next->receive(QStringLiteral("MOUSE:UP"));
    QCOMPARE(rig.sink.batches, (Batches{{leftDown()}, {leftUp()}, {leftDown()}, {leftUp()}}));
}

void TestRemoteController::heldButton_releasedByAnyLinksReleaseCommand()
{
    // There is one left button: a release from either phone lets it go.
    Rig rig;
    auto a = rig.phone();
    auto b = rig.phone(PhoneLink::Kind::Bluetooth);
    a->receive(QStringLiteral("BTN:DOWN"));
    b->receive(QStringLiteral("BTN:UP"));
    a->hangUp();
    // Exactly one release: a's hang-up comes after b let the button go and must not send another.
    QCOMPARE(rig.sink.batches, (Batches{{leftDown()}, {leftUp()}}));
}

// Ends one link by hang-up and the other by drop, as both must discard input by origin.
void TestRemoteController::linkEnd_dropsOnlyItsOwnWaitingInput()
{
    Rig rig;
    auto a = rig.phone();
    auto b = rig.phone(PhoneLink::Kind::Bluetooth);
    a->receive(QStringLiteral("TEXT:hello"));
    b->receive(QStringLiteral("TEXT:world"));
    // Read before the link ends, to have something to compare the discarded origin with. Batches
    // and origins run in parallel, so index 0 belongs to a's text.
    const InputOrigin originA = rig.sink.origins.at(0);
    a->hangUp();
    QCOMPARE(rig.sink.discarded, std::vector<InputOrigin>{originA});
    b->drop();
    QCOMPARE(rig.sink.discarded.size(), std::size_t(2));
    QCOMPARE(rig.sink.discarded.at(1), rig.sink.origins.at(1));
}

void TestRemoteController::linkDestroyedWithoutClosing_isLetGo()
{
    Rig rig;
    auto a = rig.phone();
    a->receive(QStringLiteral("MOUSE:DOWN"));
    // Destroys the link with neither hangUp() nor drop(). The controller has only a plain pointer,
    // so it must forget the link at this point or be left with a dangling one, and still release
    // the button.
    a.reset();
    QVERIFY(rig.controller.links().empty());
    QCOMPARE(rig.controller.leftButtonHolder(), nullptr);
    QCOMPARE(rig.sink.batches, (Batches{{leftDown()}, {leftUp()}}));
}

void TestRemoteController::controllerDestroyed_releasesHeldButton()
{
    RecordingInputSink sink;
    // Declared outside the inner block so that it outlives the controller. This is the reverse of
    // the usual order in these tests.
    FakePhoneLink phone;
    {
        RemoteController controller(sink);
        controller.attachLink(&phone);
        phone.receive(QStringLiteral("MOUSE:DOWN"));
    }
    // The release must be sent from the controller's destructor, while the sink still exists.
    QCOMPARE(sink.batches, (Batches{{leftDown()}, {leftUp()}}));
    phone.receive(QStringLiteral("MOUSE:DOWN")); // nobody runs it any more
    QCOMPARE(sink.batches.size(), std::size_t(2));
}

void TestRemoteController::closedLink_linesIgnored()
{
    Rig rig;
    FakePhoneLink phone;
    phone.hangUp();
    rig.controller.attachLink(&phone); // already closed: not taken
    // Calls execute() directly, past the link's own delivery, so the controller itself has to turn
    // down a link it did not take.
    rig.controller.execute(&phone, QStringLiteral("MOUSE:10,-4"));
    QVERIFY(rig.sink.batches.empty());
    QVERIFY(rig.controller.links().empty());
}

// A Bluetooth phone's greeting is answered on every link, the Bluetooth one first; the others'
// on their own link alone.
void TestRemoteController::hello_answeredOnEveryLink_bluetoothFirst()
{
    Rig rig;
    // Bluetooth attaches second, so its place at the front of the replies later cannot come from
    // the order of attaching.
    auto wifi = rig.phone(PhoneLink::Kind::Wifi);
    auto bluetooth = rig.phone(PhoneLink::Kind::Bluetooth);
    auto browser = rig.phone(PhoneLink::Kind::Browser);
    QStringList order;
    // All three hooks write to one list, because the sent list of a single link could not show the
    // order between links.
    wifi->onSend = [&](const QByteArray &line) { order << "wifi " + line; };
    bluetooth->onSend = [&](const QByteArray &line) { order << "bluetooth " + line; };
    browser->onSend = [&](const QByteArray &line) { order << "browser " + line; };
    wifi->receive(QStringLiteral("CLIENT_HELLO"));
    QCOMPARE(order, QStringList{"wifi SERVER_READY"});
    browser->receive(QStringLiteral("CLIENT_HELLO"));
    QCOMPARE(order, (QStringList{"wifi SERVER_READY", "browser SERVER_READY"}));
    order.clear();
    bluetooth->receive(QStringLiteral("CLIENT_HELLO"));
    // After the Bluetooth link, the others follow in the order they attached.
    QCOMPARE(order,
             (QStringList{"bluetooth SERVER_READY", "wifi SERVER_READY", "browser SERVER_READY"}));
    QCOMPARE(rig.controller.links().size(), std::size_t(3));
    // "CLIENT_HELLO" followed by anything else is not a handshake.
    wifi->receive(QStringLiteral("CLIENT_HELLO please"));
    // Two replies: one to its own greeting, one caused by the Bluetooth phone's. The line with
    // extra text added none.
    QCOMPARE(wifi->sent.size(), 2);
}

// One phone's command ends both links, its own included. Each is dropped once, although the list
// of links shrinks while this happens.
void TestRemoteController::disconnect_dropsEveryLink()
{
    Rig rig;
    auto wifi = rig.phone(PhoneLink::Kind::Wifi);
    auto bluetooth = rig.phone(PhoneLink::Kind::Bluetooth);
    bluetooth->receive(QStringLiteral("SERVER_DISCONNECT"));
    QCOMPARE(wifi->drops, 1);
    QCOMPARE(bluetooth->drops, 1);
    QVERIFY(rig.controller.links().empty());
}

void TestRemoteController::streamCommands_reachTheStreamFromEitherLink()
{
    Rig rig;
    auto wifi = rig.phone(PhoneLink::Kind::Wifi);
    auto bluetooth = rig.phone(PhoneLink::Kind::Bluetooth);
    wifi->receive(QStringLiteral("SCREEN:0"));
    wifi->receive(QStringLiteral("STREAM:START"));
    bluetooth->receive(QStringLiteral("STREAM:STOP"));
    bluetooth->receive(QStringLiteral("SCREEN:hd"));
    bluetooth->receive(QStringLiteral("SCREEN:7"));
    // Five lines, four entries: SCREEN:hd has no number and is skipped, without falling back to
    // profile 0. Start and stop come from different phones and act on the same stream.
    QCOMPARE(rig.stream, (QStringList{"profile 0", "on", "off", "profile 7"}));
    QVERIFY(rig.sink.batches.empty());

    // Without a stream to control, the commands do nothing.
    RecordingInputSink sink;
    // setStreamControl() is never called on this one, so its callbacks are unset and must not be
    // invoked.
    RemoteController bare(sink);
    FakePhoneLink phone;
    bare.attachLink(&phone);
    phone.receive(QStringLiteral("STREAM:START"));
    phone.receive(QStringLiteral("SCREEN:1"));
    QVERIFY(sink.batches.empty());
}

void TestRemoteController::connectedAndDisconnected_announcedWithKind()
{
    Rig rig;
    // Both spies are in place before the first phone attaches, or its signal would be missed.
    QSignalSpy connected(&rig.controller, &RemoteController::phoneConnected);
    QSignalSpy disconnected(&rig.controller, &RemoteController::phoneDisconnected);
    auto bluetooth = rig.phone(PhoneLink::Kind::Bluetooth);
    auto wifi = rig.phone(PhoneLink::Kind::Wifi);
    rig.controller.attachLink(wifi.get()); // twice: still one link
    wifi->hangUp();
    bluetooth->drop();
    // Two signals for three attachLink() calls, as the repeated one is not announced.
    QCOMPARE(connected.size(), 2);
    QCOMPARE(connected.at(0).at(0).value<PhoneLink::Kind>(), PhoneLink::Kind::Bluetooth);
    QCOMPARE(connected.at(1).at(0).value<PhoneLink::Kind>(), PhoneLink::Kind::Wifi);
    QCOMPARE(disconnected.size(), 2);
    // Endings are reported in the order they happen, Wi-Fi first, which is the reverse of the
    // connections. A hang-up and a drop are announced alike.
    QCOMPARE(disconnected.at(0).at(0).value<PhoneLink::Kind>(), PhoneLink::Kind::Wifi);
    QCOMPARE(disconnected.at(1).at(0).value<PhoneLink::Kind>(), PhoneLink::Kind::Bluetooth);
}

// No display is needed, as input ends in the recording sink.
QTEST_GUILESS_MAIN(TestRemoteController)
#include "tst_remotecontroller.moc"
