/*
 * Checks which input records InputInjector hands to its sink for pointer, button, wheel, key and
 * text operations, and in how many calls. Each row pairs a callable with the expected batches; the
 * test function runs it on a fresh injector over a recording sink and compares the lists. One
 * inner list stands for one send, and an empty outer list means that the sink was not called at
 * all. Separate tests pin the pointer gain curve and the sizes of the key tables, which the
 * records depend on.
 */
#include "InputInjector.h"
#include "InputRecordFormatting.h"
#include "KeyTables.h"
#include "PointerRecords.h"
#include "RecordingInputSink.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using Operation = std::function<void(InputInjector &)>;
// Both types are test data columns, so Qt's meta type system has to know them.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Batches)

class TestInputInjector : public QObject
{
    Q_OBJECT

private slots:
    void pointerGain_length_followsCurve_data();
    void pointerGain_length_followsCurve();
    void operation_injectsRecordsInOneCall_data();
    void operation_injectsRecordsInOneCall();
    void keyTables_haveTheirSizes();
};

// The gain is 1 up to length 2, then grows by 0.12 per unit up to 8 and by 0.08 per unit beyond,
// until it stops at 3.2. Length 5 gives 1 + 3 * 0.12 = 1.36; length 10 gives 1.72 + 2 * 0.08 =
// 1.88. The ceiling is met at 26.5, since 18.5 * 0.08 = 1.48. The rows sit on and around these
// joints.
void TestInputInjector::pointerGain_length_followsCurve_data()
{
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("gain");
    QTest::newRow("zero") << 0.0 << 1.0;
    QTest::newRow("exactly 2") << 2.0 << 1.0;
    QTest::newRow("2.236") << std::sqrt(5.0) << (std::sqrt(5.0) - 2.0) * 0.12 + 1.0;
    QTest::newRow("5") << 5.0 << 1.36;
    QTest::newRow("exactly 8") << 8.0 << 1.72;
    QTest::newRow("10") << 10.0 << 1.88;
    QTest::newRow("26") << 26.0 << 3.16;
    QTest::newRow("26.5 reaches ceiling") << 26.5 << 3.2;
    QTest::newRow("1000") << 1000.0 << 3.2;
}

void TestInputInjector::pointerGain_length_followsCurve()
{
    QFETCH(double, length);
    QFETCH(double, gain);
    // The steps of the curve are not exact in binary, hence the tolerance; 17 digits on failure
    // are enough to tell any two doubles apart.
    QVERIFY2(std::abs(pointerGain(length) - gain) < 1e-9,
             qPrintable(QString::number(pointerGain(length), 'g', 17)));
}

void TestInputInjector::operation_injectsRecordsInOneCall_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Batches>("expected");

    // The parameter types convert the lambda to Operation and the braces to Batches before
    // streaming, so that both match their columns.
    const auto row = [](const char *name, Operation op, Batches expected) {
        QTest::newRow(name) << op << expected;
    };
    const auto move = [](std::int32_t dx, std::int32_t dy) {
        return Batches{{mouse(dx, dy, 0, MouseFlag::Move)}};
    };
    const auto absolute = [](std::int32_t x, std::int32_t y) {
        return Batches{{mouse(x, y, 0, MouseFlag::Move | MouseFlag::Absolute)}};
    };

    // Relative moves and the gain curve.
    row("rel 0,0 injects nothing", [](InputInjector &i) { i.moveRelative(0, 0); }, {});
    row(
        "rel 1,0", [](InputInjector &i) { i.moveRelative(1, 0); }, move(1, 0));
    row(
        "rel 2,0", [](InputInjector &i) { i.moveRelative(2, 0); }, move(2, 0));
    row(
        "rel 2,1", [](InputInjector &i) { i.moveRelative(2, 1); }, move(2, 1));
    // The gain follows the length of the vector and the product is rounded: 4 * 1.24 = 4.96
    // becomes 5.
    row(
        "rel 4,0", [](InputInjector &i) { i.moveRelative(4, 0); }, move(5, 0));
    // Both axes share one gain, which roughly keeps the direction: length 5 gives 1.36, so 4.08
    // and 5.44 round to 4 and 5.
    row(
        "rel 3,4", [](InputInjector &i) { i.moveRelative(3, 4); }, move(4, 5));
    row(
        "rel -3,-4 symmetric", [](InputInjector &i) { i.moveRelative(-3, -4); }, move(-4, -5));
    // -5 * 1.36 = -6.8 goes to -7, which shows rounding to nearest; truncation would give -6.
    row(
        "rel -5,0", [](InputInjector &i) { i.moveRelative(-5, 0); }, move(-7, 0));
    row(
        "rel 8,0", [](InputInjector &i) { i.moveRelative(8, 0); }, move(14, 0));
    row(
        "rel 6,8", [](InputInjector &i) { i.moveRelative(6, 8); }, move(11, 15));
    row(
        "rel 10,-4", [](InputInjector &i) { i.moveRelative(10, -4); }, move(19, -8));
    row(
        "rel 26,0", [](InputInjector &i) { i.moveRelative(26, 0); }, move(82, 0));
    row(
        "rel 30,40", [](InputInjector &i) { i.moveRelative(30, 40); }, move(96, 128));
    row(
        "rel 1000,0", [](InputInjector &i) { i.moveRelative(1000, 0); }, move(3200, 0));
    // The scaled value is about 3.2 times below the smallest 32-bit integer, so it has to be
    // limited before the conversion, which is undefined for a value out of range.
    row(
        "rel extreme saturates",
        [](InputInjector &i) { i.moveRelative(std::numeric_limits<int>::min(), 0); },
        move(std::numeric_limits<std::int32_t>::min(), 0));

    // Absolute moves: clamping, truncation, NaN.
    row(
        "abs 0.5,0.25", [](InputInjector &i) { i.moveAbsolute(0.5f, 0.25f); },
        absolute(32767, 16383));
    // Coordinates from 0 to 1 are scaled to 65535 and truncated. In the row above, 32767.5 becomes
    // 32767 and 16383.75 becomes 16383; rounding would give 16384 for the latter.
    row(
        "abs 1,1", [](InputInjector &i) { i.moveAbsolute(1.0f, 1.0f); }, absolute(65535, 65535));
    row(
        "abs 7,2 clamps", [](InputInjector &i) { i.moveAbsolute(7.0f, 2.0f); },
        absolute(65535, 65535));
    row(
        "abs 1.5,-0.2", [](InputInjector &i) { i.moveAbsolute(1.5f, -0.2f); }, absolute(65535, 0));
    row(
        "abs -1,0.5", [](InputInjector &i) { i.moveAbsolute(-1.0f, 0.5f); }, absolute(0, 32767));
    row(
        "abs NaN",
        [](InputInjector &i) {
            // NaN compares false with everything, so it can slip through an ordinary clamp, and
            // converting it to an integer is undefined. It must come out as 0, while infinity
            // clamps to the far edge.
            i.moveAbsolute(std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity());
        },
        absolute(0, 65535));

    // Buttons and wheels.
    row("press left", [](InputInjector &i) { i.pressLeftButton(); },
        {{mouse(0, 0, 0, MouseFlag::LeftDown)}});
    row("release left", [](InputInjector &i) { i.releaseLeftButton(); },
        {{mouse(0, 0, 0, MouseFlag::LeftUp)}});
    // Press and release share one batch. The flags are plain numbers here, so these rows also pin
    // the values that Windows defines.
    row("click left", [](InputInjector &i) { i.clickButton(MouseButton::Left); },
        {{mouse(0, 0, 0, 0x0002), mouse(0, 0, 0, 0x0004)}});
    row("click right", [](InputInjector &i) { i.clickButton(MouseButton::Right); },
        {{mouse(0, 0, 0, 0x0008), mouse(0, 0, 0, 0x0010)}});
    row("click middle", [](InputInjector &i) { i.clickButton(MouseButton::Middle); },
        {{mouse(0, 0, 0, 0x0020), mouse(0, 0, 0, 0x0040)}});
    row("wheel down", [](InputInjector &i) { i.scrollWheel(-120, false); },
        {{mouse(0, 0, -120, 0x0800)}});
    row("hwheel right", [](InputInjector &i) { i.scrollWheel(240, true); },
        {{mouse(0, 0, 240, 0x1000)}});

    // Named keys.
    row("KEY:VOLUME_UP", [](InputInjector &i) { i.sendNamedKey("VOLUME_UP"); },
        {{key(0xAF, 0x0001), key(0xAF, 0x0003)}});
    // Names match without regard to case. In the flags, 1 marks an extended key and 2 a release,
    // so the release of an extended key carries 3.
    row("KEY:volume_up", [](InputInjector &i) { i.sendNamedKey("volume_up"); },
        {{key(0xAF, 0x0001), key(0xAF, 0x0003)}});
    row("KEY:MEDIA_PAUSE", [](InputInjector &i) { i.sendNamedKey("MEDIA_PAUSE"); },
        {{key(0xB3, 0x0001), key(0xB3, 0x0003)}});
    row("KEY:F5", [](InputInjector &i) { i.sendNamedKey("F5"); },
        {{key(0x74, 0), key(0x74, 0x0002)}});
    // MENU is the context menu key 0x5D, not Alt, which Windows calls VK_MENU and numbers 0x12.
    row("KEY:MENU", [](InputInjector &i) { i.sendNamedKey("MENU"); },
        {{key(0x5D, 0x0001), key(0x5D, 0x0003)}});
    row("KEY:RCTRL extended", [](InputInjector &i) { i.sendNamedKey("RCTRL"); },
        {{key(0xA3, 0x0001), key(0xA3, 0x0003)}});
    row("KEY: padded name", [](InputInjector &i) { i.sendNamedKey(" esc "); },
        {{key(0x1B, 0), key(0x1B, 0x0002)}});
    // A single character that is no key name is typed as a Unicode character with its case kept,
    // so "a" and "A" give different records.
    row("KEY:a", [](InputInjector &i) { i.sendNamedKey("a"); },
        {{unicode(u'a', false), unicode(u'a', true)}});
    row("KEY:A", [](InputInjector &i) { i.sendNamedKey("A"); },
        {{unicode(u'A', false), unicode(u'A', true)}});
    row("KEY:%", [](InputInjector &i) { i.sendNamedKey("%"); },
        {{unicode(u'%', false), unicode(u'%', true)}});
    // An unknown name longer than one character is neither typed nor guessed; the sink sees no
    // call.
    row("KEY:LEFTARROW", [](InputInjector &i) { i.sendNamedKey("LEFTARROW"); }, {});
    row("KEY: empty", [](InputInjector &i) { i.sendNamedKey(""); }, {});
    row("KEY:PLAY is not a prefix match", [](InputInjector &i) { i.sendNamedKey("MEDIA"); }, {});

    // Combinations.
    row("COMBO:ctrl+c", [](InputInjector &i) { i.sendKeyCombo("ctrl+c"); },
        {{key(0x11, 0), key(0x43, 0), key(0x43, 2), key(0x11, 2)}});
    // Keys go down in the order written and come up in reverse, so modifiers are held around the
    // last key.
    row("COMBO:CTRL+SHIFT+ESC", [](InputInjector &i) { i.sendKeyCombo("CTRL+SHIFT+ESC"); },
        {{key(0x11, 0), key(0x10, 0), key(0x1B, 0), key(0x1B, 2), key(0x10, 2), key(0x11, 2)}});
    row("COMBO:WIN+D", [](InputInjector &i) { i.sendKeyCombo("WIN+D"); },
        {{key(0x5B, 1), key(0x44, 0), key(0x44, 2), key(0x5B, 3)}});
    // Right Ctrl has no extended flag in a combination, although the named key RCTRL above carries
    // one. WIN does carry it here, so the two paths set the flag by different rules.
    row("COMBO:RCTRL+RALT", [](InputInjector &i) { i.sendKeyCombo("RCTRL+RALT"); },
        {{key(0xA3, 0), key(0xA5, 0), key(0xA5, 2), key(0xA3, 2)}});
    row("COMBO:ALT+F4", [](InputInjector &i) { i.sendKeyCombo("ALT+F4"); },
        {{key(0x12, 0), key(0x73, 0), key(0x73, 2), key(0x12, 2)}});
    row("COMBO:CTRL+", [](InputInjector &i) { i.sendKeyCombo("CTRL+"); },
        {{key(0x11, 0), key(0x11, 2)}});
    row("COMBO:+CTRL", [](InputInjector &i) { i.sendKeyCombo("+CTRL"); },
        {{key(0x11, 0), key(0x11, 2)}});
    row("COMBO:+", [](InputInjector &i) { i.sendKeyCombo("+"); }, {});
    row("COMBO: empty", [](InputInjector &i) { i.sendKeyCombo(""); }, {});
    // UP is not known to combinations and is skipped like an empty part, while the rest is still
    // sent: Ctrl goes down and up alone.
    row("COMBO:CTRL+UP", [](InputInjector &i) { i.sendKeyCombo("CTRL+UP"); },
        {{key(0x11, 0), key(0x11, 2)}});
    row("COMBO: trimmed digit", [](InputInjector &i) { i.sendKeyCombo(" ctrl + 1 "); },
        {{key(0x11, 0), key(0x31, 0), key(0x31, 2), key(0x11, 2)}});
    // A repeated key is pressed twice and released twice, so presses and releases stay balanced.
    row("COMBO: duplicates kept", [](InputInjector &i) { i.sendKeyCombo("A+A"); },
        {{key(0x41, 0), key(0x41, 0), key(0x41, 2), key(0x41, 2)}});
    row("COMBO: only unknown parts", [](InputInjector &i) { i.sendKeyCombo("HOME+!"); }, {});

    // Characters and text.
    row("C:é", [](InputInjector &i) { i.typeCharacter(QChar(0x00E9)); },
        {{unicode(0x00E9, false), unicode(0x00E9, true)}});
    row("lone surrogate kept", [](InputInjector &i) { i.typeCharacter(QChar(0xD83D)); },
        {{unicode(0xD83D, false), unicode(0xD83D, true)}});
    row("TEXT:Hi", [](InputInjector &i) { i.typeText("Hi"); },
        {{unicode(u'H', false), unicode(u'H', true), unicode(u'i', false), unicode(u'i', true)}});
    // The character is sent as its two surrogate units, each pressed and released before the next,
    // in the order of the string.
    row("TEXT:U+1F600", [](InputInjector &i) { i.typeText(QStringLiteral("\U0001F600")); },
        {{unicode(0xD83D, false), unicode(0xD83D, true), unicode(0xDE00, false),
          unicode(0xDE00, true)}});
    row("TEXT:a,b:c", [](InputInjector &i) { i.typeText("a,b:c"); },
        {{unicode(u'a', false), unicode(u'a', true), unicode(u',', false), unicode(u',', true),
          unicode(u'b', false), unicode(u'b', true), unicode(u':', false), unicode(u':', true),
          unicode(u'c', false), unicode(u'c', true)}});
    row("TEXT: tab and return as characters", [](InputInjector &i) { i.typeText("\t\r"); },
        {{unicode(0x09, false), unicode(0x09, true), unicode(0x0D, false), unicode(0x0D, true)}});
    row("TEXT: empty", [](InputInjector &i) { i.typeText(""); }, {});
    // NUL ends nothing and types nothing.
    row("TEXT:a NUL b", [](InputInjector &i) { i.typeText(QString::fromUtf8("a\0b", 3)); },
        {{unicode(u'a', false), unicode(u'a', true), unicode(u'b', false), unicode(u'b', true)}});
    // With no character left there must be no call, not a call with an empty batch; the two would
    // differ in the recorded list.
    row("TEXT: only NULs", [](InputInjector &i) { i.typeText(QString(3, QChar(0))); }, {});
    row("C:NUL", [](InputInjector &i) { i.typeCharacter(QChar(0)); }, {});
    row("KEY:NUL", [](InputInjector &i) { i.sendNamedKey(QString(1, QChar(0))); }, {});
}

void TestInputInjector::operation_injectsRecordsInOneCall()
{
    QFETCH(Operation, operation);
    QFETCH(Batches, expected);
    RecordingInputSink sink;
    // The sink is declared first because the injector is built on it and, in reverse order of
    // declaration, is destroyed before it.
    InputInjector injector(sink);
    operation(injector);
    QCOMPARE(sink.batches, expected);
}

void TestInputInjector::keyTables_haveTheirSizes()
{
    // These counts change with any key added or removed, so an edit to a table has to be matched
    // here.
    QCOMPARE(comboKeyTable().size(), 32);
    QCOMPARE(namedKeyTable().size(), 60);
    QCOMPARE(extendedKeySet().size(), 24);
    // Every extended code of a named key belongs to a name of the table.
    for (const std::uint16_t code : extendedKeySet()) {
        if (code != 0x6F && code != 0x90) // divide and num lock have no name
            QVERIFY2(namedKeyTable().values().contains(code),
                     qPrintable(QString::number(code, 16)));
    }
}

QTEST_GUILESS_MAIN(TestInputInjector)
#include "tst_inputinjector.moc"
