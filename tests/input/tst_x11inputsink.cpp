/*
 * Sends mouse, key and text input through an InputInjector into an X11InputSink and checks what
 * the X server makes of it. The pointer and the keyboard mapping are read over a separate Xlib
 * connection, while keys, buttons and text come from the recorder. Sink and recorder are shared by
 * the tests: init clears the recorder before each one and reopens the sink if a destruction test
 * closed it. Input can take effect after the call that sent it has returned, so results are mostly
 * polled with the QTRY macros, and some plain checks straight after a call show what has not
 * happened yet.
 */
#include "InputInjector.h"
#include "PlatformInputSink.h"
#include "X11EventRecorder.h"
#include "X11InputSink.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <limits>

#include <X11/Xlib.h>

#include <cstdio>
#include <memory>

namespace {

// The expected pointer positions are worked out from this size, and the main macro at the end gets
// the same two constants, so both stay in step when the size changes.
constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

QStringList toStringList(const std::vector<std::string> &lines)
{
    QStringList list;
    for (const std::string &line : lines)
        list.append(QString::fromStdString(line));
    return list;
}

QList<unsigned int> toList(const std::vector<unsigned int> &values)
{
    return QList<unsigned int>(values.begin(), values.end());
}

// count different CJK ideographs, none of them on any layout, starting at first.
QString distinctIdeographs(char16_t first, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text.append(QChar(static_cast<char16_t>(first + i)));
    return text;
}

// Builds one half of a keystroke: a character needs a record with release false and then one with
// release true. The UTF-16 unit goes into the second field and the first stays 0.
InputRecord unicodeRecord(QChar unit, bool release)
{
    return InputRecord::keyboard(
        {0, unit.unicode(), KeyFlag::Unicode | (release ? KeyFlag::KeyUp : 0u)});
}

} // namespace

class TestX11InputSink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void createPlatformInputSink_withDisplay_givesXTestSink();
    void moveRelative_10_minus4_movesPointerBy19_minus8();
    void moveRelative_huge_reachesTheEdgeInItsDirection_data();
    void moveRelative_huge_reachesTheEdgeInItsDirection();
    void moveAbsolute_fractions_landOnPrimaryScreenMapping();
    void clickButton_eachButton_givesButtons1to3();
    void scrollWheel_notches_giveButtons4to7();
    void sendNamedKey_escapeAndVolume_pressAndReleaseTheirKeys();
    void sendKeyCombo_ctrlC_pressesInOrderAndReleasesInReverse();
    void typeText_charactersOffLayout_arriveAsTyped();
    void typeText_moreCharactersThanSpareKeycodes_arriveExactly();
    void typeText_manyNewCharacters_sendReturnsBeforeTypedThenAllArriveInOrder();
    void moveAndClick_afterPendingText_applyOnlyAfterTheText();
    void discardPending_oneOrigin_dropsItsQueueReleasesItsKeysKeepsOthers();
    void destruction_restoresSpareKeycodes();
    void destruction_withInputPending_dropsItReleasesHeldKeysAndRestoresKeycodes();

private:
    void openSink();
    QPoint pointer() const;
    int emptyKeycodeCount() const;
    QString typedText() const { return QString::fromStdString(m_recorder.text()); }

    // A connection of the test's own, so the server's state can still be read after the sink has
    // been closed.
    Display *m_query = nullptr;
    // Number of keycodes without any keysym before a sink was opened. The destruction tests expect
    // to get back to exactly this number.
    int m_emptyKeycodesAtStart = 0;
    X11EventRecorder m_recorder;
    std::unique_ptr<X11InputSink> m_sink;
    // Built on *m_sink, so it has to go first: the tests reset it before the sink, and being
    // declared last it is also destroyed first.
    std::unique_ptr<InputInjector> m_injector;
};

void TestX11InputSink::initTestCase()
{
    m_query = XOpenDisplay(nullptr);
    QVERIFY(m_query);
    // Has to be counted before openSink(), because typing through a sink takes up empty keycodes
    // and the baseline would come out too low.
    m_emptyKeycodesAtStart = emptyKeycodeCount();
    QVERIFY(m_emptyKeycodesAtStart > 0);
    QVERIFY(m_recorder.start());
    openSink();
    QVERIFY(m_sink);
}

void TestX11InputSink::cleanupTestCase()
{
    // The injector goes before the sink it was built on, and the recorder stops once no sink is
    // left to send to it.
    m_injector.reset();
    m_sink.reset();
    m_recorder.stop();
    if (m_query)
        XCloseDisplay(m_query);
}

void TestX11InputSink::init()
{
    // The destruction tests close the sink.
    if (!m_sink)
        openSink();
    QVERIFY(m_sink);
    // The recorder lives through all tests, so without this the exact log comparisons would also
    // see the events of the test before.
    m_recorder.clear();
}

// Leaves m_sink null and makes no injector if the display can't be opened, so callers check
// m_sink. Call it with both pointers empty: the assignment would destroy an old sink while its
// injector still exists.
void TestX11InputSink::openSink()
{
    m_sink = X11InputSink::open();
    if (m_sink)
        m_injector = std::make_unique<InputInjector>(*m_sink);
}

QPoint TestX11InputSink::pointer() const
{
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    // Asks the server and waits for the answer, so the position is current at the time of the
    // call. Xlib wants a place for every result, though just the position relative to the root
    // window is used.
    XQueryPointer(m_query, DefaultRootWindow(m_query), &root, &child, &x, &y, &windowX, &windowY,
                  &mask);
    return {x, y};
}

// Counts the keycodes that have no keysym in any column. The mapping is fetched anew on each call,
// so changes made by the sink over its own connection are seen.
int TestX11InputSink::emptyKeycodeCount() const
{
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(m_query, &minCode, &maxCode);
    int width = 0;
    // The array holds width keysyms per keycode, starting with minCode at index 0. With minCode 8
    // and width 7, keycode 10 is row 2 and takes up entries 14 to 20.
    KeySym *map =
        XGetKeyboardMapping(m_query, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &width);
    int empty = 0;
    for (int code = 0; code <= maxCode - minCode; ++code) {
        bool none = true;
        for (int column = 0; column < width; ++column)
            none = none && map[code * width + column] == NoSymbol;
        empty += none ? 1 : 0;
    }
    // Xlib allocated the mapping, and the caller has to free it with XFree.
    XFree(map);
    return empty;
}

void TestX11InputSink::createPlatformInputSink_withDisplay_givesXTestSink()
{
    // Turns any warning logged from here on into a failure, so a sink that is created but
    // complains does not pass.
    QTest::failOnWarning(QRegularExpression(".*"));
    const std::unique_ptr<InputSink> sink = createPlatformInputSink();
    QVERIFY(dynamic_cast<X11InputSink *>(sink.get()));
}

void TestX11InputSink::moveRelative_10_minus4_movesPointerBy19_minus8()
{
    m_injector->moveAbsolute(0.25f, 0.5f);
    // 0.25 of 65535 is cut to 16383, and 16383 * 1920 / 65536 is cut to 479; in the same way 0.5
    // gives 32767 and y = 539. Integer division drops the fraction both times.
    const QPoint start(16383 * screenWidth / 65536, 32767 * screenHeight / 65536);
    QTRY_COMPARE(pointer(), start);

    m_injector->moveRelative(10, -4);
    QTRY_COMPARE(pointer(), start + QPoint(19, -8));
    // Again, straight after: no acceleration builds up on quick moves either.
    m_injector->moveRelative(10, -4);
    // Measured from the first start point, so the second move must add exactly the same 19 and -8
    // again.
    QTRY_COMPARE(pointer(), start + QPoint(38, -16));
}

void TestX11InputSink::moveRelative_huge_reachesTheEdgeInItsDirection_data()
{
    // What the phone sends (parsed as the command parser does: out of range counts as 0), and
    // where the pointer must end, starting from the centre.
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::addColumn<QPoint>("end");
    const int right = screenWidth - 1;
    const int bottom = screenHeight - 1;
    // Where ABS:0.5,0.5 puts the pointer: 32767 of 65536 across the screen.
    const QPoint centre(32767 * screenWidth / 65536, 32767 * screenHeight / 65536);
    // Its negative is one above the most negative int, which has no positive counterpart and so
    // gets a row of its own.
    const int most = std::numeric_limits<int>::max();
    QTest::newRow("+20000, 0") << 20000 << 0 << QPoint(right, centre.y());
    QTest::newRow("-20000, 0") << -20000 << 0 << QPoint(0, centre.y());
    QTest::newRow("0, +20000") << 0 << 20000 << QPoint(centre.x(), bottom);
    QTest::newRow("0, -20000") << 0 << -20000 << QPoint(centre.x(), 0);
    QTest::newRow("+2147483647, 0") << most << 0 << QPoint(right, centre.y());
    QTest::newRow("-2147483647, 0") << -most << 0 << QPoint(0, centre.y());
    QTest::newRow("0, +2147483647") << 0 << most << QPoint(centre.x(), bottom);
    QTest::newRow("0, -2147483647") << 0 << -most << QPoint(centre.x(), 0);
    QTest::newRow("both most negative")
        << std::numeric_limits<int>::min() << std::numeric_limits<int>::min() << QPoint(0, 0);
    QTest::newRow("99999999999 is out of range: no move") << 0 << 0 << centre;
}

void TestX11InputSink::moveRelative_huge_reachesTheEdgeInItsDirection()
{
    QFETCH(int, dx);
    QFETCH(int, dy);
    QFETCH(QPoint, end);
    m_injector->moveAbsolute(0.5f, 0.5f);
    const QPoint centre(32767 * screenWidth / 65536, 32767 * screenHeight / 65536);
    // Waits until the pointer is in the centre, so that a row doesn't depend on the edge where the
    // row before left it.
    QTRY_COMPARE(pointer(), centre);
    m_injector->moveRelative(dx, dy);
    // A one-pixel move after it, applied in order, shows that the big one has been handled.
    m_injector->moveRelative(1, 1);
    // The marker move is stopped by an edge as well. An end of (1919, 539) becomes (1919, 540), as
    // x is already on the last column, while (0, 539) becomes (1, 540).
    const QPoint marked(std::min(end.x() + 1, screenWidth - 1),
                        std::min(end.y() + 1, screenHeight - 1));
    QTRY_COMPARE(pointer(), marked);
}

void TestX11InputSink::moveAbsolute_fractions_landOnPrimaryScreenMapping()
{
    m_injector->moveAbsolute(0.5f, 0.25f);
    QTRY_COMPARE(pointer(), QPoint(32767 * screenWidth / 65536, 16383 * screenHeight / 65536));
    m_injector->moveAbsolute(1.0f, 1.0f);
    // The full fraction has to land on the last pixel, 1919 and 1079, not one past it.
    QTRY_COMPARE(pointer(), QPoint(screenWidth - 1, screenHeight - 1));
    m_injector->moveAbsolute(0.0f, 0.0f);
    QTRY_COMPARE(pointer(), QPoint(0, 0));
}

void TestX11InputSink::clickButton_eachButton_givesButtons1to3()
{
    m_injector->moveAbsolute(0.5f, 0.5f);
    m_injector->clickButton(MouseButton::Left);
    m_injector->clickButton(MouseButton::Right);
    m_injector->clickButton(MouseButton::Middle);
    m_injector->pressLeftButton();
    m_injector->releaseLeftButton();
    // X counts left as 1, middle as 2 and right as 3, so left, right, middle gives 1, 3, 2. The
    // last 1 comes from the separate press and release.
    QTRY_COMPARE(toList(m_recorder.buttonPresses()), (QList<unsigned int>{1, 3, 2, 1}));
}

void TestX11InputSink::scrollWheel_notches_giveButtons4to7()
{
    m_injector->moveAbsolute(0.5f, 0.5f);
    m_injector->scrollWheel(120, false);
    m_injector->scrollWheel(-240, false);
    m_injector->scrollWheel(120, true);
    m_injector->scrollWheel(-120, true);
    // Two half notches make one.
    m_injector->scrollWheel(60, false);
    m_injector->scrollWheel(60, false);
    // Vertical notches give 4 for up and 5 for down, horizontal ones 7 for right and 6 for left.
    // The -240 is two notches and so two presses of 5, and the two halves at the end add a single
    // 4.
    QTRY_COMPARE(toList(m_recorder.buttonPresses()), (QList<unsigned int>{4, 5, 5, 7, 6, 4}));
}

void TestX11InputSink::sendNamedKey_escapeAndVolume_pressAndReleaseTheirKeys()
{
    m_injector->sendNamedKey("ESC");
    m_injector->sendNamedKey("VOLUME_UP");
    QTRY_COMPARE(toStringList(m_recorder.keyLog()),
                 (QStringList{"press Escape", "release Escape", "press XF86AudioRaiseVolume",
                              "release XF86AudioRaiseVolume"}));
}

void TestX11InputSink::sendKeyCombo_ctrlC_pressesInOrderAndReleasesInReverse()
{
    m_injector->sendKeyCombo("ctrl+c");
    // The whole log is compared, so an additional or repeated key event fails the test just as a
    // wrong order does.
    QTRY_COMPARE(toStringList(m_recorder.keyLog()),
                 (QStringList{"press Control_L", "press c", "release c", "release Control_L"}));
}

void TestX11InputSink::typeText_charactersOffLayout_arriveAsTyped()
{
    // Four characters but five UTF-16 units, since the last one lies beyond 0xFFFF and is a
    // surrogate pair.
    const QString text = QStringLiteral("H\u00e9\u20ac\U0001F600");
    m_injector->typeText(text);
    QTRY_COMPARE(QString::fromStdString(m_recorder.text()), text);
    // One Unicode record at a time, as "C:" sends them, joins a surrogate pair too.
    m_recorder.clear();
    // Loops over UTF-16 units, so the emoji reaches typeCharacter() in two calls, with 0xD83D and
    // then 0xDE01.
    for (const QChar unit : QStringLiteral("a\U0001F601"))
        m_injector->typeCharacter(unit);
    QTRY_COMPARE(QString::fromStdString(m_recorder.text()), QStringLiteral("a\U0001F601"));
}

void TestX11InputSink::typeText_moreCharactersThanSpareKeycodes_arriveExactly()
{
    QString text;
    // Steps of 7 give 60 different ideographs, from 0x4E00 to 0x4F9D.
    for (char16_t unit = 0x4E00; text.size() < 60; unit += 7)
        text.append(QChar(unit));
    // Makes sure the test tests something: with fewer empty keycodes than characters, some keycode
    // has to serve more than one of them.
    QVERIFY(emptyKeycodeCount() < text.size());
    m_injector->typeText(text);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(m_recorder.text()), text, 10000);
}

void TestX11InputSink::typeText_manyNewCharacters_sendReturnsBeforeTypedThenAllArriveInOrder()
{
    // The long texts start at 0x5000, 0x6000, 0x7000 and 0x7400 and don't overlap. The sink is
    // shared, so characters from an earlier test might still have a keycode and be typed without
    // waiting.
    const QString text = distinctIdeographs(0x5000, 200);
    QVERIFY(emptyKeycodeCount() * 2 < text.size());
    m_injector->typeText(text);
    // send() came back with most of the text still to type: the rest waits in the sink for
    // spare keycodes to rest instead of holding up the caller.
    QVERIFY(m_sink->pendingRecordCount() > 0);
    QVERIFY(typedText().size() < text.size());
    QTRY_COMPARE_WITH_TIMEOUT(typedText(), text, 60000);
    // Checked once the text is complete: by then the queue must be empty too, with no record left
    // behind.
    QCOMPARE(m_sink->pendingRecordCount(), std::size_t{0});
}

void TestX11InputSink::moveAndClick_afterPendingText_applyOnlyAfterTheText()
{
    m_injector->moveAbsolute(0.125f, 0.125f);
    const QPoint start(8191 * screenWidth / 65536, 8191 * screenHeight / 65536);
    QTRY_COMPARE(pointer(), start);

    const QString text = distinctIdeographs(0x6000, 200);
    m_injector->typeText(text);
    QVERIFY(m_sink->pendingRecordCount() > 0);
    m_injector->moveAbsolute(0.75f, 0.75f);
    m_injector->clickButton(MouseButton::Left);
    // Read at once, without polling: the move has to wait behind the text, and a pointer already
    // at its new place would have overtaken it.
    QCOMPARE(pointer(), start);

    QTRY_COMPARE_WITH_TIMEOUT(typedText(), text, 60000);
    QTRY_COMPARE(toList(m_recorder.buttonPresses()), QList<unsigned int>{1});
    // No polling is needed here. The click was sent after the move and has arrived, so the move is
    // done: 49151 * 1920 / 65536 gives x = 1439, and y is 809.
    QCOMPARE(pointer(), QPoint(49151 * screenWidth / 65536, 49151 * screenHeight / 65536));
    // The click reached the window after the last key of the text.
    using Type = X11EventRecorder::Event::Type;
    // Both start at -1 for "not seen". lastKey is overwritten by each key event, while firstButton
    // keeps the first press it finds.
    qsizetype lastKey = -1;
    qsizetype firstButton = -1;
    const auto events = m_recorder.events();
    for (qsizetype i = 0; i < qsizetype(events.size()); ++i) {
        if (events[i].type == Type::KeyDown || events[i].type == Type::KeyUp)
            lastKey = i;
        if (events[i].type == Type::ButtonDown && firstButton < 0)
            firstButton = i;
    }
    // Without this check a log holding no key events would pass, since any button index is greater
    // than -1.
    QVERIFY(lastKey >= 0);
    QVERIFY(firstButton > lastKey);
}

void TestX11InputSink::discardPending_oneOrigin_dropsItsQueueReleasesItsKeysKeepsOthers()
{
    // Origin 1 holds Shift around a text too long to type at once, as a combination cut by a
    // resting keycode would; origin 2's text waits behind it.
    const QString text = distinctIdeographs(0x7400, 200);
    // 0x10 is the virtual-key code of Shift, and flags of 0 mean a press. Its release is put in
    // after the whole text, so Shift stays down while the text is being typed.
    std::vector<InputRecord> held{InputRecord::keyboard({0x10, 0, 0})};
    for (const QChar unit : text) {
        held.push_back(unicodeRecord(unit, false));
        held.push_back(unicodeRecord(unit, true));
    }
    held.push_back(InputRecord::keyboard({0x10, 0, KeyFlag::KeyUp}));
    m_sink->send(held, 1);
    const std::vector<InputRecord> other{unicodeRecord(QChar(u'q'), false),
                                         unicodeRecord(QChar(u'q'), true)};
    m_sink->send(other, 2);
    // More records wait than origin 2 sent, so part of origin 1's batch is still in the queue and
    // there is something to discard.
    QVERIFY(m_sink->pendingRecordCount() > other.size());

    m_sink->discardPending(1);
    // Exactly the two records of origin 2 remain, so the call neither drops them nor waits for
    // them to be typed.
    QCOMPARE(m_sink->pendingRecordCount(), other.size());
    // Shift went down for origin 1 and comes up now, though its release record was dropped;
    // origin 2's character is still typed, after that.
    QTRY_VERIFY(toStringList(m_recorder.keyLog()).endsWith(QStringLiteral("release q")));
    const QStringList log = toStringList(m_recorder.keyLog());
    QCOMPARE(log.filter(QStringLiteral("Shift_L")),
             (QStringList{"press Shift_L", "release Shift_L"}));
    // If Shift were still down when q is pressed, origin 2's character would be typed with a
    // modifier it didn't ask for.
    QVERIFY(log.indexOf(QStringLiteral("release Shift_L")) <
            log.indexOf(QStringLiteral("press q")));
    const QString typed = typedText();
    QVERIFY(typed.endsWith(u'q'));
    // Without the final q, what was typed must be the beginning of the text: characters may be
    // missing at its end, but not in between or out of order.
    QVERIFY(text.startsWith(typed.chopped(1)));
    QVERIFY(typed.size() - 1 < text.size());
    QCOMPARE(m_sink->pendingRecordCount(), std::size_t(0));

    // An origin with nothing waiting changes nothing.
    m_recorder.clear();
    m_sink->discardPending(7);
    // An event that should not come can't be polled for, so the test gives it 100 ms to show up.
    QTest::qWait(100);
    QVERIFY(m_recorder.keyLog().empty());
}

void TestX11InputSink::destruction_restoresSpareKeycodes()
{
    const QString text = QStringLiteral("\u00e0\u0101\u0102\u0103");
    m_injector->typeText(text);
    QTRY_COMPARE(QString::fromStdString(m_recorder.text()), text);
    // The sink keeps the keycodes it took even when all text has been typed, so it is the closing
    // below that gives them back.
    QVERIFY(emptyKeycodeCount() < m_emptyKeycodesAtStart);

    m_injector.reset();
    m_sink.reset();
    // Compared without polling: the mapping has to be restored by the time the sink's destructor
    // returns.
    QCOMPARE(emptyKeycodeCount(), m_emptyKeycodesAtStart);
}

void TestX11InputSink::destruction_withInputPending_dropsItReleasesHeldKeysAndRestoresKeycodes()
{
    // Shift held around a text too long to type at once, as a key combination would be.
    const QString text = distinctIdeographs(0x7000, 200);
    std::vector<InputRecord> batch{InputRecord::keyboard({0x10, 0, 0})};
    for (const QChar unit : text) {
        batch.push_back(unicodeRecord(unit, false));
        batch.push_back(unicodeRecord(unit, true));
    }
    batch.push_back(InputRecord::keyboard({0x10, 0, KeyFlag::KeyUp}));
    m_sink->send(batch, 0);
    QVERIFY(m_sink->pendingRecordCount() > 0);

    // Has to be set up before the sink is closed. It also makes the warning compulsory, as Qt Test
    // fails a test whose expected message doesn't come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("input records still pending: dropped"));
    m_injector.reset();
    m_sink.reset();
    QCOMPARE(emptyKeycodeCount(), m_emptyKeycodesAtStart);

    // The closed sink's events were all processed before it closed (it syncs), so a marker
    // typed by a new sink arrives after all of them.
    openSink();
    m_injector->typeText(QStringLiteral("z"));
    QTRY_VERIFY(toStringList(m_recorder.keyLog()).endsWith(QStringLiteral("release z")));
    // Takes off the marker z, which leaves what the closed sink typed: at least one character, but
    // not the whole text.
    const QString typed = typedText().chopped(1);
    QVERIFY(!typed.isEmpty());
    QVERIFY(typed.size() < text.size());
    QVERIFY(text.startsWith(typed));
    // Shift was pressed first, and released although its release record was dropped.
    const QStringList shiftLog =
        toStringList(m_recorder.keyLog()).filter(QStringLiteral("Shift_L"));
    QCOMPARE(shiftLog, (QStringList{"press Shift_L", "release Shift_L"}));
}

REMOTE_XVFB_CORE_TEST_MAIN(TestX11InputSink, screenWidth, screenHeight)

#include "tst_x11inputsink.moc"
