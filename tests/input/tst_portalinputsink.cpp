// Input records through the desktop portal: which Notify* calls, with which arguments, a portal
// of the test's own on a private D-Bus session bus receives for each kind of record, with the
// desktop's keyboard layout known (US or French) or not.

#include "KeyboardLayout.h"
#include "PortalInputSink.h"
#include "PortalSession.h"
#include "PrivateSessionBus.h"
#include "TestPortalThread.h"
#include "XkbKeymapIndex.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {

class UnknownLayout final : public KeyboardLayout
{
public:
    bool isKnown() const override { return false; }
    int evdevCodeFor(std::uint32_t) const override { return 0; }
};

std::shared_ptr<const KeyboardLayout> layoutNamed(const QString &name)
{
    if (name.isEmpty())
        return std::make_shared<UnknownLayout>();
    auto index = XkbKeymapIndex::fromNames(name.toStdString());
    if (!index)
        return nullptr;
    return std::make_shared<XkbKeymapIndex>(std::move(*index));
}

InputRecord mouse(std::int32_t dx, std::int32_t dy, std::uint32_t flags, std::int32_t data = 0)
{
    return InputRecord::mouse({dx, dy, std::uint32_t(data), flags});
}
InputRecord key(std::uint16_t vk, std::uint32_t flags = 0)
{
    return InputRecord::keyboard({vk, 0, flags});
}
InputRecord unicode(char16_t unit, std::uint32_t flags = 0)
{
    return InputRecord::keyboard({0, std::uint16_t(unit), KeyFlag::Unicode | flags});
}
// A key pressed and released, or a character typed, as the injector builds them.
QList<InputRecord> tap(std::uint16_t vk, std::uint32_t flags = 0)
{
    return {key(vk, flags), key(vk, flags | KeyFlag::KeyUp)};
}
QList<InputRecord> type(const QString &text)
{
    QList<InputRecord> records;
    for (const QChar unit : text)
        records << unicode(unit.unicode()) << unicode(unit.unicode(), KeyFlag::KeyUp);
    return records;
}

void feed(InputSink &sink, const QList<InputRecord> &records)
{
    sink.send(std::span<const InputRecord>(records.constData(), std::size_t(records.size())), 1);
}

// "Member arg arg ...", leaving out the session handle and the options.
QStringList notifyCalls(const QList<TestPortal::Call> &calls)
{
    QStringList lines;
    for (const TestPortal::Call &call : calls) {
        if (!call.member.startsWith(QLatin1String("Notify")))
            continue;
        QStringList words{call.member};
        for (qsizetype i = 2; i < call.arguments.size(); ++i)
            words << call.arguments.at(i).toString();
        lines << words.join(QLatin1Char(' '));
    }
    return lines;
}

} // namespace

Q_DECLARE_METATYPE(QList<InputRecord>)

class TestPortalInputSink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void send_records_notifyCalls_data();
    void send_records_notifyCalls();
    void send_wheel_stepsPerNotchAsTheDesktopCounts_data();
    void send_wheel_stepsPerNotchAsTheDesktopCounts();
    void send_missingCharacterNoClipboard_droppedWithOneLinePerText();
    void send_missingCharacterNoClipboard_sentToDesktopThatTypesAnyKeysym();
    void send_missingCharacters_pastedInPlaceThenReleased();
    void send_pasteNobodyReads_restFollowsAfterPatience();
    void send_pasteOverUsersText_textBroughtBackUntilReplaced();
    void discardPending_recordsBehindPaste_dropped();
    void send_beforeStart_droppedWithOneReason();
    void send_afterDesktopEnded_droppedWithItsReason();
    void destroy_heldKeyAndButton_released();

public slots:
    // SelectionOwnerChanged on the sink's connection, counted after the sink's own handling.
    void onSelectionOwnerChanged() { ++ownerChanges; }

private:
    int ownerChanges = 0;
    std::shared_ptr<PortalSession> runningSession();
    // The same on a portal, started anew, whose sessions have the clipboard; with
    // `copySelections`, it also asks for a copy of every new selection, as mutter does.
    std::shared_ptr<PortalSession> clipboardSession(bool copySelections);
    QStringList waitForNotifyCalls(qsizetype count);

    PrivateSessionBus bus;
    std::unique_ptr<TestPortalThread> portal;
    QString connectionName;
};

void TestPortalInputSink::initTestCase()
{
    qRegisterMetaType<QList<InputRecord>>();
    QVERIFY2(bus.start(), "dbus-daemon did not start");
}

void TestPortalInputSink::init()
{
    portal = std::make_unique<TestPortalThread>(bus.address());
    QVERIFY(portal->isRegistered());
    connectionName = QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void TestPortalInputSink::cleanup()
{
    portal.reset();
    QDBusConnection::disconnectFromBus(connectionName);
}

std::shared_ptr<PortalSession> TestPortalInputSink::runningSession()
{
    auto session = std::make_shared<PortalSession>(bus.connect(connectionName), QString());
    session->start();
    if (!QTest::qWaitFor([&] { return session->isRunning(); }, 10000))
        return nullptr;
    return session;
}

std::shared_ptr<PortalSession> TestPortalInputSink::clipboardSession(bool copySelections)
{
    TestPortal::Config config;
    config.clipboard = true;
    config.copySelections = copySelections;
    portal.reset();
    portal = std::make_unique<TestPortalThread>(bus.address(), config);
    if (!portal->isRegistered())
        return nullptr;
    return runningSession();
}

QStringList TestPortalInputSink::waitForNotifyCalls(qsizetype count)
{
    // Waits on; the comparison after says what was missing.
    static_cast<void>(QTest::qWaitFor(
        [&] { return notifyCalls(portal->portal().calls()).size() >= count; }, 5000));
    // A moment more, so that a call too many would show.
    QTest::qWait(50);
    return notifyCalls(portal->portal().calls());
}

void TestPortalInputSink::send_records_notifyCalls_data()
{
    QTest::addColumn<QString>("layout"); // empty: not known
    QTest::addColumn<QList<InputRecord>>("records");
    QTest::addColumn<QStringList>("calls");

    using namespace MouseFlag;
    QTest::newRow("relative move") << "" << QList<InputRecord>{mouse(10, -4, Move)}
                                   << QStringList{"NotifyPointerMotion 10 -4"};
    // The stream is 1920 x 1080: a longer move ends at the edge all the same.
    QTest::newRow("relative move far beyond the monitor, cut to its size")
        << "" << QList<InputRecord>{mouse(2000000000, -2000000000, Move)}
        << QStringList{"NotifyPointerMotion 1920 -1080"};
    // 1920 x 1080 stream: x = 32767 * 1920 / 65536, y = 65535 * 1080 / 65536, truncated.
    QTest::newRow("absolute move on the stream")
        << "" << QList<InputRecord>{mouse(32767, 65535, Move | Absolute)}
        << QStringList{"NotifyPointerMotionAbsolute 42 959 1079"};
    QTest::newRow("absolute origin") << "" << QList<InputRecord>{mouse(0, 0, Move | Absolute)}
                                     << QStringList{"NotifyPointerMotionAbsolute 42 0 0"};
    QTest::newRow("left click") << ""
                                << QList<InputRecord>{mouse(0, 0, LeftDown), mouse(0, 0, LeftUp)}
                                << QStringList{"NotifyPointerButton 272 1",
                                               "NotifyPointerButton 272 0"};
    QTest::newRow("right and middle click")
        << ""
        << QList<InputRecord>{mouse(0, 0, RightDown), mouse(0, 0, RightUp), mouse(0, 0, MiddleDown),
                              mouse(0, 0, MiddleUp)}
        << QStringList{"NotifyPointerButton 273 1", "NotifyPointerButton 273 0",
                       "NotifyPointerButton 274 1", "NotifyPointerButton 274 0"};
    QTest::newRow("wheel up one notch scrolls up (negative steps)")
        << "" << QList<InputRecord>{mouse(0, 0, Wheel, 120)}
        << QStringList{"NotifyPointerAxisDiscrete 0 -1"};
    QTest::newRow("wheel down two notches") << "" << QList<InputRecord>{mouse(0, 0, Wheel, -240)}
                                            << QStringList{"NotifyPointerAxisDiscrete 0 2"};
    QTest::newRow("part notches add up to one step")
        << ""
        << QList<InputRecord>{mouse(0, 0, Wheel, 40), mouse(0, 0, Wheel, 40),
                              mouse(0, 0, Wheel, 40)}
        << QStringList{"NotifyPointerAxisDiscrete 0 -1"};
    QTest::newRow("horizontal wheel right, then left")
        << "" << QList<InputRecord>{mouse(0, 0, HWheel, 120), mouse(0, 0, HWheel, -360)}
        << QStringList{"NotifyPointerAxisDiscrete 1 1", "NotifyPointerAxisDiscrete 1 -3"};
    QTest::newRow("F5 as its evdev key")
        << "" << tap(0x74)
        << QStringList{"NotifyKeyboardKeycode 63 1", "NotifyKeyboardKeycode 63 0"};
    QTest::newRow("volume up") << "" << tap(0xAF, KeyFlag::ExtendedKey)
                               << QStringList{"NotifyKeyboardKeycode 115 1",
                                              "NotifyKeyboardKeycode 115 0"};
    QTest::newRow("play/pause") << "" << tap(0xB3, KeyFlag::ExtendedKey)
                                << QStringList{"NotifyKeyboardKeycode 164 1",
                                               "NotifyKeyboardKeycode 164 0"};
    QTest::newRow("context-menu key")
        << "" << tap(0x5D, KeyFlag::ExtendedKey)
        << QStringList{"NotifyKeyboardKeycode 127 1", "NotifyKeyboardKeycode 127 0"};
    QTest::newRow("Ctrl+Shift+Esc in order, released in reverse")
        << ""
        << QList<InputRecord>{key(0x11),
                              key(0x10),
                              key(0x1B),
                              key(0x1B, KeyFlag::KeyUp),
                              key(0x10, KeyFlag::KeyUp),
                              key(0x11, KeyFlag::KeyUp)}
        << QStringList{"NotifyKeyboardKeycode 29 1", "NotifyKeyboardKeycode 42 1",
                       "NotifyKeyboardKeycode 1 1",  "NotifyKeyboardKeycode 1 0",
                       "NotifyKeyboardKeycode 42 0", "NotifyKeyboardKeycode 29 0"};
    QTest::newRow("Ctrl+Q, layout not known: the US place of Q")
        << ""
        << QList<InputRecord>{key(0x11), key('Q'), key('Q', KeyFlag::KeyUp),
                              key(0x11, KeyFlag::KeyUp)}
        << QStringList{"NotifyKeyboardKeycode 29 1", "NotifyKeyboardKeycode 16 1",
                       "NotifyKeyboardKeycode 16 0", "NotifyKeyboardKeycode 29 0"};
    QTest::newRow("Ctrl+Q on a French layout: the key that types q")
        << "fr"
        << QList<InputRecord>{key(0x11), key('Q'), key('Q', KeyFlag::KeyUp),
                              key(0x11, KeyFlag::KeyUp)}
        << QStringList{"NotifyKeyboardKeycode 29 1", "NotifyKeyboardKeycode 30 1",
                       "NotifyKeyboardKeycode 30 0", "NotifyKeyboardKeycode 29 0"};
    QTest::newRow("text as keysyms, typed on the press")
        << "us" << type(QStringLiteral("aA"))
        << QStringList{"NotifyKeyboardKeysym 97 1", "NotifyKeyboardKeysym 97 0",
                       "NotifyKeyboardKeysym 65 1", "NotifyKeyboardKeysym 65 0"};
    QTest::newRow("e acute on a French layout")
        << "fr" << type(QStringLiteral("\u00e9"))
        << QStringList{"NotifyKeyboardKeysym 233 1", "NotifyKeyboardKeysym 233 0"};
    QTest::newRow("tab and return in text are their keys' keysyms")
        << "us" << type(QStringLiteral("\t\r"))
        << QStringList{"NotifyKeyboardKeysym 65289 1", "NotifyKeyboardKeysym 65289 0",
                       "NotifyKeyboardKeysym 65293 1", "NotifyKeyboardKeysym 65293 0"};
    QTest::newRow("a surrogate pair is one character, layout not known")
        << "" << type(QString::fromUcs4(U"\U0001F600"))
        << QStringList{"NotifyKeyboardKeysym 16905728 1", "NotifyKeyboardKeysym 16905728 0"};
}

void TestPortalInputSink::send_records_notifyCalls()
{
    QFETCH(QString, layout);
    QFETCH(QList<InputRecord>, records);
    QFETCH(QStringList, calls);

    const auto session = runningSession();
    QVERIFY(session);
    const auto keyboardLayout = layoutNamed(layout);
    QVERIFY2(keyboardLayout, "the XKB layout did not compile");
    PortalInputSink sink(session, keyboardLayout);
    portal->portal().clearCalls();
    feed(sink, records);
    QCOMPARE(waitForNotifyCalls(calls.size()), calls);
}

void TestPortalInputSink::send_wheel_stepsPerNotchAsTheDesktopCounts_data()
{
    QTest::addColumn<int>("stepsPerNotch");
    QTest::addColumn<QList<InputRecord>>("records");
    QTest::addColumn<QStringList>("calls");

    using namespace MouseFlag;
    QTest::newRow("a step a notch, two down") << 1 << QList<InputRecord>{mouse(0, 0, Wheel, -240)}
                                              << QStringList{"NotifyPointerAxisDiscrete 0 2"};
    QTest::newRow("ten steps a notch, one up") << 10 << QList<InputRecord>{mouse(0, 0, Wheel, 120)}
                                               << QStringList{"NotifyPointerAxisDiscrete 0 -10"};
    QTest::newRow("ten steps a notch, part notches carried to a whole one")
        << 10 << QList<InputRecord>{mouse(0, 0, HWheel, 60), mouse(0, 0, HWheel, 60)}
        << QStringList{"NotifyPointerAxisDiscrete 1 10"};
}

void TestPortalInputSink::send_wheel_stepsPerNotchAsTheDesktopCounts()
{
    QFETCH(int, stepsPerNotch);
    QFETCH(QList<InputRecord>, records);
    QFETCH(QStringList, calls);
    const auto session = runningSession();
    QVERIFY(session);
    PortalInputSink sink(session, layoutNamed(QStringLiteral("us")), false, stepsPerNotch);
    portal->portal().clearCalls();
    feed(sink, records);
    QCOMPARE(waitForNotifyCalls(calls.size()), calls);
}

void TestPortalInputSink::send_missingCharacterNoClipboard_droppedWithOneLinePerText()
{
    const auto session = runningSession();
    QVERIFY(session);
    QVERIFY(!session->clipboardEnabled());
    PortalInputSink sink(session, layoutNamed(QStringLiteral("us")));
    portal->portal().clearCalls();

    // Once per text, counted: the characters themselves may be a password's.
    const char *dropped =
        "Remote text: 3 of its 4 characters have no key on the desktop's keyboard "
        "layout, and the session has no clipboard to paste them: not typed";
    QTest::ignoreMessage(QtWarningMsg, dropped);
    QTest::ignoreMessage(QtWarningMsg, dropped);
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    const QList<InputRecord> text =
        type(QStringLiteral("\u00e9x\u00e9") + QString::fromUcs4(U"\U0001F600"));
    feed(sink, text);
    feed(sink, text);
    // Only the x, twice: what the layout lacks is never sent as if it were typed.
    QCOMPARE(waitForNotifyCalls(4),
             (QStringList{"NotifyKeyboardKeysym 120 1", "NotifyKeyboardKeysym 120 0",
                          "NotifyKeyboardKeysym 120 1", "NotifyKeyboardKeysym 120 0"}));
}

void TestPortalInputSink::send_missingCharacterNoClipboard_sentToDesktopThatTypesAnyKeysym()
{
    const auto session = runningSession();
    QVERIFY(session);
    PortalInputSink sink(session, layoutNamed(QStringLiteral("us")), true);
    portal->portal().clearCalls();
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    feed(sink, type(QStringLiteral("\u00e9x")));
    QCOMPARE(waitForNotifyCalls(4),
             (QStringList{"NotifyKeyboardKeysym 233 1", "NotifyKeyboardKeysym 233 0",
                          "NotifyKeyboardKeysym 120 1", "NotifyKeyboardKeysym 120 0"}));
}

void TestPortalInputSink::send_missingCharacters_pastedInPlaceThenReleased()
{
    const auto session = clipboardSession(true);
    QVERIFY(session);
    QVERIFY(session->clipboardEnabled());
    PortalInputSink sink(session, layoutNamed(QStringLiteral("us")));
    portal->portal().clearCalls();

    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    feed(sink, type(QStringLiteral("x\u00e9\u00e8y")));
    // x, then the selection, then Ctrl+V; y waits for the window to read the selection.
    const QStringList untilPaste{"NotifyKeyboardKeysym 120 1", "NotifyKeyboardKeysym 120 0",
                                 "NotifyKeyboardKeycode 29 1", "NotifyKeyboardKeycode 47 1",
                                 "NotifyKeyboardKeycode 47 0", "NotifyKeyboardKeycode 29 0"};
    QCOMPARE(waitForNotifyCalls(untilPaste.size()), untilPaste);
    const QList<TestPortal::Call> set = portal->portal().calls(QStringLiteral("SetSelection"));
    QCOMPARE(set.size(), 1);
    QVERIFY(qdbus_cast<QStringList>(set.first().arguments.value(1).toMap().value("mime_types"))
                .contains(QStringLiteral("text/plain;charset=utf-8")));

    const QString handle = session->sessionHandle();
    portal->run([&](TestPortal &p) {
        p.requestTransfer(handle, QStringLiteral("x-kde-passwordManagerHint"), 6);
        p.requestTransfer(handle, QStringLiteral("text/plain;charset=utf-8"), 7);
    });
    // Histories are told to keep none of it; the window gets the text.
    QTRY_COMPARE(portal->portal().writtenTransfer(6), QByteArray("secret"));
    QTRY_COMPARE(portal->portal().writtenTransfer(7), QStringLiteral("\u00e9\u00e8").toUtf8());
    QCOMPARE(
        waitForNotifyCalls(untilPaste.size() + 2),
        (untilPaste + QStringList{"NotifyKeyboardKeysym 121 1", "NotifyKeyboardKeysym 121 0"}));
    // Released once read: a selection without mime types.
    QTRY_COMPARE(portal->portal().calls(QStringLiteral("SetSelection")).size(), 2);
    QVERIFY(!portal->portal()
                 .calls(QStringLiteral("SetSelection"))
                 .last()
                 .arguments.value(1)
                 .toMap()
                 .contains(QStringLiteral("mime_types")));
    // The compositor's copy, asked for before the paste key, got nothing: released, the
    // clipboard cannot bring the text back.
    QStringList done;
    for (const TestPortal::Call &call :
         portal->portal().calls(QStringLiteral("SelectionWriteDone")))
        done << call.arguments.value(1).toString() + QLatin1Char(' ') +
                    call.arguments.value(2).toString();
    done.sort();
    QCOMPARE(done, (QStringList{"6 true", "7 true"}));
    QVERIFY(portal->portal().calls(QStringLiteral("SelectionWrite")).size() == 2);
}

void TestPortalInputSink::send_pasteNobodyReads_restFollowsAfterPatience()
{
    const auto session = clipboardSession(false);
    QVERIFY(session);
    PortalInputSink sink(session, layoutNamed(QStringLiteral("us")));
    portal->portal().clearCalls();

    QTest::ignoreMessage(QtWarningMsg,
                         "Remote text: no window took the pasted characters from the clipboard");
    feed(sink, type(QStringLiteral("\u00e9y")));
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(portal->portal().calls()).size(), 6, 5000);
    QCOMPARE(notifyCalls(portal->portal().calls()).mid(4),
             (QStringList{"NotifyKeyboardKeysym 121 1", "NotifyKeyboardKeysym 121 0"}));
    QTRY_COMPARE(portal->portal().calls(QStringLiteral("SetSelection")).size(), 2);
}

void TestPortalInputSink::send_pasteOverUsersText_textBroughtBackUntilReplaced()
{
    const auto session = clipboardSession(true);
    QVERIFY(session);
    PortalInputSink sink(session, layoutNamed(QStringLiteral("us")));
    QVERIFY(QDBusConnection(connectionName)
                .connect(TestPortal::serviceName, TestPortal::objectPath,
                         QStringLiteral("org.freedesktop.portal.Clipboard"),
                         QStringLiteral("SelectionOwnerChanged"), this,
                         SLOT(onSelectionOwnerChanged())));
    // The bus gets the match rules (the sink's and this one) without being waited for; a call
    // answered after them makes sure they hold before the portal announces anything.
    QVERIFY(QDBusConnection(connectionName)
                .call(QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")))
                .type() == QDBusMessage::ReplyMessage);
    ownerChanges = 0;
    const QString handle = session->sessionHandle();
    const QByteArray users("the user's own text \xc3\xa9");
    portal->run([&](TestPortal &p) {
        p.announceOwner(handle, {"text/plain;charset=utf-8", "text/plain", "image/png"}, false,
                        users);
    });
    QTRY_COMPARE(ownerChanges, 1);
    portal->portal().clearCalls();

    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    feed(sink, type(QStringLiteral("\u00e8")));
    // Kept first, then borrowed for the paste.
    QTRY_COMPARE(portal->portal().calls(QStringLiteral("SetSelection")).size(), 1);
    const QList<TestPortal::Call> reads = portal->portal().calls(QStringLiteral("SelectionRead"));
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads.first().arguments.value(1).toString(),
             QStringLiteral("text/plain;charset=utf-8"));
    QCOMPARE(waitForNotifyCalls(4).size(), 4);
    portal->run([&](TestPortal &p) {
        p.requestTransfer(handle, QStringLiteral("text/plain;charset=utf-8"), 7);
    });
    QTRY_COMPARE(portal->portal().writtenTransfer(7), QStringLiteral("\u00e8").toUtf8());

    // Brought back: the session owns the user's text again and serves it to anyone, the
    // compositor's copy of it (1001) included.
    QTRY_COMPARE(portal->portal().calls(QStringLiteral("SetSelection")).size(), 2);
    const QVariantMap restored =
        portal->portal().calls(QStringLiteral("SetSelection")).last().arguments.value(1).toMap();
    QVERIFY(qdbus_cast<QStringList>(restored.value("mime_types"))
                .contains(QStringLiteral("text/plain;charset=utf-8")));
    QTRY_COMPARE(portal->portal().writtenTransfer(1001), users);
    portal->run([&](TestPortal &p) {
        p.requestTransfer(handle, QStringLiteral("text/plain;charset=utf-8"), 8);
    });
    QTRY_COMPARE(portal->portal().writtenTransfer(8), users);

    // Someone copies something else: nothing of the user's earlier text is served any more.
    portal->run([&](TestPortal &p) {
        p.announceOwner(handle, {"text/plain;charset=utf-8"}, false, "newer");
        p.requestTransfer(handle, QStringLiteral("text/plain;charset=utf-8"), 9);
    });
    QTRY_COMPARE(ownerChanges, 2);
    const qsizetype writes = portal->portal().calls(QStringLiteral("SelectionWrite")).size();
    // A moment for a write that should not come.
    QTest::qWait(100);
    QCOMPARE(portal->portal().calls(QStringLiteral("SelectionWrite")).size(), writes);
}

void TestPortalInputSink::discardPending_recordsBehindPaste_dropped()
{
    const auto session = clipboardSession(false);
    QVERIFY(session);
    PortalInputSink sink(session, layoutNamed(QStringLiteral("us")));
    portal->portal().clearCalls();

    // Behind the paste: the rest of the text, and a phone's key press whose release is lost.
    feed(sink, type(QStringLiteral("\u00e9y")));
    feed(sink, QList<InputRecord>{key(0x11), key(0x41)});
    QCOMPARE(waitForNotifyCalls(4).size(), 4);
    QCOMPARE(sink.pendingRecordCount(), std::size_t{2});
    sink.discardPending(1);
    QCOMPARE(sink.pendingRecordCount(), std::size_t{0});
    // The paste ends unread; nothing that was behind it follows.
    QTest::ignoreMessage(QtWarningMsg,
                         "Remote text: no window took the pasted characters from the clipboard");
    QTRY_COMPARE_WITH_TIMEOUT(portal->portal().calls(QStringLiteral("SetSelection")).size(), 2,
                              5000);
    QCOMPARE(waitForNotifyCalls(4).size(), 4);
}

void TestPortalInputSink::send_beforeStart_droppedWithOneReason()
{
    auto session = std::make_shared<PortalSession>(bus.connect(connectionName), QString());
    PortalInputSink sink(session, layoutNamed(QString()));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Remote input dropped: the desktop portal session "
                                            "was not started$"));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    feed(sink, QList<InputRecord>{mouse(5, 5, MouseFlag::Move)});
    feed(sink, QList<InputRecord>{mouse(5, 5, MouseFlag::Move)});
    QTest::qWait(50);
    QVERIFY(notifyCalls(portal->portal().calls()).isEmpty());
}

void TestPortalInputSink::send_afterDesktopEnded_droppedWithItsReason()
{
    const auto session = runningSession();
    QVERIFY(session);
    PortalInputSink sink(session, layoutNamed(QString()));
    const QString handle = portal->portal().sessionHandles().value(0);
    portal->run([&](TestPortal &p) { p.closeSession(handle); });
    QTRY_VERIFY(!session->isRunning());
    portal->portal().clearCalls();

    QTest::ignoreMessage(QtWarningMsg, "Remote input dropped: the desktop closed the remote "
                                       "desktop session");
    feed(sink, tap(0x74));
    QTest::qWait(50);
    QVERIFY(notifyCalls(portal->portal().calls()).isEmpty());
}

void TestPortalInputSink::destroy_heldKeyAndButton_released()
{
    const auto session = runningSession();
    QVERIFY(session);
    auto sink = std::make_unique<PortalInputSink>(session, layoutNamed(QString()));
    feed(*sink, QList<InputRecord>{key(0x11), mouse(0, 0, MouseFlag::LeftDown)});
    QCOMPARE(waitForNotifyCalls(2),
             (QStringList{"NotifyKeyboardKeycode 29 1", "NotifyPointerButton 272 1"}));
    portal->portal().clearCalls();
    sink.reset();
    QCOMPARE(waitForNotifyCalls(2),
             (QStringList{"NotifyKeyboardKeycode 29 0", "NotifyPointerButton 272 0"}));
}

QTEST_GUILESS_MAIN(TestPortalInputSink)
#include "tst_portalinputsink.moc"
