/*
 * Checks from tables of input and expected output how wheel deltas become whole notches, and how
 * virtual-key codes and Unicode code points become X keysyms. A _data function fills the rows, and
 * Qt Test then runs the function of the same name without that suffix once per row. Rows don't
 * influence one another, because the counter, the one object here that keeps state, is created
 * anew for each row.
 */
#include "WheelNotchCounter.h"
#include "X11Keysyms.h"

#include <QList>
#include <QTest>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <limits>

class TestWheelNotchCounter : public QObject
{
    Q_OBJECT

private slots:
    void add_deltas_giveNotches_data();
    void add_deltas_giveNotches();
    void keysymForVirtualKey_code_givesKeysym_data();
    void keysymForVirtualKey_code_givesKeysym();
    void keysymForCodePoint_character_givesKeysym_data();
    void keysymForCodePoint_character_givesKeysym();
};

void TestWheelNotchCounter::add_deltas_giveNotches_data()
{
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<QList<int>>("notches");
    QTest::newRow("one notch up") << QList<int>{120} << QList<int>{1};
    QTest::newRow("one notch down") << QList<int>{-120} << QList<int>{-1};
    QTest::newRow("two notches") << QList<int>{240} << QList<int>{2};
    QTest::newRow("halves add up") << QList<int>{60, 60} << QList<int>{0, 1};
    // 40 + 40 + 40 reaches 120 on the third call and uses up the whole sum, so the fourth 40
    // starts from zero and gives nothing.
    QTest::newRow("slow wheel") << QList<int>{40, 40, 40, 40} << QList<int>{0, 0, 1, 0};
    // 150 gives one notch and leaves 30; 30 + 90 = 120 makes the second.
    QTest::newRow("remainder carried") << QList<int>{150, 90} << QList<int>{1, 1};
    // If the 100 were kept on the turn, 100 - 120 = -20 would give no notch, and the first click
    // in the new direction would be lost.
    QTest::newRow("reversal drops remainder") << QList<int>{100, -120} << QList<int>{0, -1};
    QTest::newRow("reversal down to up") << QList<int>{-100, 30, 90} << QList<int>{0, 0, 1};
    // The result is limited to maxNotches. The following 120 then gives a single notch, so what
    // was cut off by the cap is not paid out by later calls.
    QTest::newRow("capped") << QList<int>{std::numeric_limits<int>::max(), 120}
                            << QList<int>{WheelNotchCounter::maxNotches, 1};
    QTest::newRow("capped down") << QList<int>{std::numeric_limits<int>::min(), -60, -60}
                                 << QList<int>{-WheelNotchCounter::maxNotches, 0, -1};
}

void TestWheelNotchCounter::add_deltas_giveNotches()
{
    QFETCH(QList<int>, deltas);
    QFETCH(QList<int>, notches);
    WheelNotchCounter counter;
    QList<int> actual;
    // One counter takes all deltas of the row in order, since the remainder has to pass from one
    // call to the next.
    for (const int delta : deltas)
        actual.append(counter.add(delta));
    QCOMPARE(actual, notches);
}

void TestWheelNotchCounter::keysymForVirtualKey_code_givesKeysym_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<qulonglong>("keysym");
    // The virtual-key code is that of the letter key, 0x43 being 'C' in ASCII, yet the keysym
    // expected is the unshifted lower-case one.
    QTest::newRow("letter") << 0x43 << qulonglong(XK_c);
    QTest::newRow("digit") << 0x31 << qulonglong(XK_1);
    QTest::newRow("F5") << 0x74 << qulonglong(XK_F5);
    QTest::newRow("F12") << 0x7B << qulonglong(XK_F12);
    // The code that names no side gives the left-hand key; the right one has its own code below.
    QTest::newRow("ctrl") << 0x11 << qulonglong(XK_Control_L);
    QTest::newRow("right ctrl") << 0xA3 << qulonglong(XK_Control_R);
    QTest::newRow("right alt") << 0xA5 << qulonglong(XK_Alt_R);
    QTest::newRow("win") << 0x5B << qulonglong(XK_Super_L);
    QTest::newRow("menu") << 0x5D << qulonglong(XK_Menu);
    QTest::newRow("escape") << 0x1B << qulonglong(XK_Escape);
    QTest::newRow("page up") << 0x21 << qulonglong(XK_Prior);
    QTest::newRow("print screen") << 0x2C << qulonglong(XK_Print);
    QTest::newRow("play pause") << 0xB3 << qulonglong(XF86XK_AudioPlay);
    QTest::newRow("next") << 0xB0 << qulonglong(XF86XK_AudioNext);
    QTest::newRow("previous") << 0xB1 << qulonglong(XF86XK_AudioPrev);
    QTest::newRow("stop") << 0xB2 << qulonglong(XF86XK_AudioStop);
    QTest::newRow("mute") << 0xAD << qulonglong(XF86XK_AudioMute);
    QTest::newRow("volume down") << 0xAE << qulonglong(XF86XK_AudioLowerVolume);
    QTest::newRow("volume up") << 0xAF << qulonglong(XF86XK_AudioRaiseVolume);
    QTest::newRow("unknown") << 0xFF << qulonglong(0);
}

void TestWheelNotchCounter::keysymForVirtualKey_code_givesKeysym()
{
    QFETCH(int, code);
    QFETCH(qulonglong, keysym);
    QCOMPARE(qulonglong(keysymForVirtualKey(static_cast<std::uint16_t>(code))), keysym);
}

void TestWheelNotchCounter::keysymForCodePoint_character_givesKeysym_data()
{
    QTest::addColumn<uint>("codePoint");
    QTest::addColumn<qulonglong>("keysym");
    QTest::newRow("ascii") << 0x61u << qulonglong(XK_a);
    QTest::newRow("latin-1") << 0xE9u << qulonglong(XK_eacute);
    // Beyond Latin-1 the keysym is the code point plus 0x01000000, so 0x20AC becomes 0x010020AC.
    QTest::newRow("euro") << 0x20ACu << qulonglong(0x010020AC);
    QTest::newRow("emoji") << 0x1F600u << qulonglong(0x0101F600);
    QTest::newRow("tab") << 0x09u << qulonglong(XK_Tab);
    QTest::newRow("carriage return") << 0x0Du << qulonglong(XK_Return);
    QTest::newRow("other control") << 0x01u << qulonglong(0);
    // 0xD83D is one half of a surrogate pair and no character by itself, so it gives 0, as does
    // 0x110000, one past the last code point.
    QTest::newRow("lone surrogate") << 0xD83Du << qulonglong(0);
    QTest::newRow("beyond unicode") << 0x110000u << qulonglong(0);
}

void TestWheelNotchCounter::keysymForCodePoint_character_givesKeysym()
{
    QFETCH(uint, codePoint);
    QFETCH(qulonglong, keysym);
    QCOMPARE(qulonglong(keysymForCodePoint(codePoint)), keysym);
}

QTEST_GUILESS_MAIN(TestWheelNotchCounter)
#include "tst_wheelnotchcounter.moc"
