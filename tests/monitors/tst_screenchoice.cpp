/*
 * Follows a screen choice from its text to a point on the desktop: the text is parsed, the choice
 * is resolved against a list of monitors into a rectangle, and a coordinate from 0 to 65535 is
 * mapped into such a rectangle. The last two tests cover ScreenSelection, which keeps a choice and
 * remembers between calls whether its monitor was missing. Monitors, pointer and desktop are
 * passed in as plain values, so the tests need neither a real screen nor an application object.
 */
#include "FakeMonitorList.h"
#include "ScreenChoice.h"
#include "ScreenSelection.h"

#include <QTest>

// Makes the type known to Qt's meta-type system, so that addColumn and QFETCH can carry it in a
// test table.
Q_DECLARE_METATYPE(DesktopRect)
Q_DECLARE_METATYPE(std::optional<DesktopPoint>)

namespace {

// Side by side and offset: the right one is shorter and sits lower, the primary is listed last.
const Monitor wide{"HDMI-1", {0, 0, 2560, 1440}, false};
// Covers x from 2560 to 3839 and y from 200 to 1223, which leaves a gap above it, next to the wide
// one.
const Monitor small{"DP-1", {2560, 200, 1280, 1024}, true};
// Left of the primary, above its top: negative coordinates, as Windows gives them.
const Monitor leftOfPrimary{"DISPLAY2", {-1280, -100, 1280, 720}, false};

} // namespace

class TestScreenChoice : public QObject
{
    Q_OBJECT

private slots:
    void parseAndText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("monitor");
        // What toString() gives back after parsing. It equals the input for valid texts and is
        // "primary" for those that were not understood.
        QTest::addColumn<QString>("written");
        using Kind = ScreenChoice::Kind;
        QTest::newRow("primary") << "primary" << int(Kind::Primary) << ""
                                 << "primary";
        QTest::newRow("all") << "all" << int(Kind::AllMonitors) << ""
                             << "all";
        QTest::newRow("pointer") << "pointer" << int(Kind::FollowPointer) << ""
                                 << "pointer";
        QTest::newRow("monitor") << "monitor:DP-1" << int(Kind::Monitor) << "DP-1"
                                 << "monitor:DP-1";
        // Just the first colon separates the kind from the name, so a monitor name may contain
        // colons itself.
        QTest::newRow("name with colon") << "monitor:a:b" << int(Kind::Monitor) << "a:b"
                                         << "monitor:a:b";
        QTest::newRow("empty") << "" << int(Kind::Primary) << ""
                               << "primary";
        QTest::newRow("monitor without name") << "monitor:" << int(Kind::Primary) << ""
                                              << "primary";
        QTest::newRow("unknown") << "everything" << int(Kind::Primary) << ""
                                 << "primary";
        // The words are matched with their case, so "ALL" counts as unknown and falls back to the
        // primary monitor.
        QTest::newRow("case") << "ALL" << int(Kind::Primary) << ""
                              << "primary";
    }

    void parseAndText()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, monitor);
        QFETCH(QString, written);
        const ScreenChoice choice = ScreenChoice::parse(text.toStdString());
        QCOMPARE(int(choice.kind), kind);
        QCOMPARE(QString::fromStdString(choice.monitor), monitor);
        QCOMPARE(QString::fromStdString(choice.toString()), written);
    }

    void primaryFirst_keepsTheOthersInOrder()
    {
        const std::vector<Monitor> ordered = primaryFirst({wide, leftOfPrimary, small});
        // The primary moves to the front and the other two keep their order, so this is no sort by
        // position or name.
        QCOMPARE(ordered, (std::vector<Monitor>{small, wide, leftOfPrimary}));
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<std::optional<DesktopPoint>>("pointer");
        QTest::addColumn<DesktopRect>("rect");
        // Tells a named monitor that isn't there from a plain choice of the primary; the rectangle
        // is the same in both cases.
        QTest::addColumn<bool>("missing");
        const auto none = std::optional<DesktopPoint>();
        QTest::newRow("primary") << "primary" << none << small.rect << false;
        QTest::newRow("named") << "monitor:HDMI-1" << none << wide.rect << false;
        QTest::newRow("named, left of primary")
            << "monitor:DISPLAY2" << none << leftOfPrimary.rect << false;
        QTest::newRow("gone") << "monitor:VGA-1" << none << small.rect << true;
        // x runs from -1280 to 2560 + 1280 = 3840, which is 5120 wide; y runs from -100 to 1440,
        // which is 1540 high.
        QTest::newRow("all: bounding box, gaps included")
            << "all" << none << DesktopRect{-1280, -100, 5120, 1540} << false;
        // The last pixel of the wide monitor. x = 2560 already belongs to its neighbour, so a
        // rectangle's right and bottom edges are not part of it.
        QTest::newRow("pointer on the wide one")
            << "pointer" << std::optional(DesktopPoint{2559, 1439}) << wide.rect << false;
        QTest::newRow("pointer on the small one")
            << "pointer" << std::optional(DesktopPoint{2560, 200}) << small.rect << false;
        QTest::newRow("pointer on the left one")
            << "pointer" << std::optional(DesktopPoint{-1, -100}) << leftOfPrimary.rect << false;
        // x = 3000 lies within the small monitor's columns, but y = 100 is above its top at 200,
        // and the wide one ends at x = 2559.
        QTest::newRow("pointer in a gap: the primary")
            << "pointer" << std::optional(DesktopPoint{3000, 100}) << small.rect << false;
        QTest::newRow("pointer unknown: the primary") << "pointer" << none << small.rect << false;
    }

    void resolve()
    {
        QFETCH(QString, choice);
        QFETCH(std::optional<DesktopPoint>, pointer);
        QFETCH(DesktopRect, rect);
        QFETCH(bool, missing);
        // The desktop passed last is empty, so a row would fail if that fallback were used while
        // there are monitors.
        const ScreenArea area = resolveScreen(ScreenChoice::parse(choice.toStdString()),
                                              {wide, small, leftOfPrimary}, pointer, {});
        QCOMPARE(area.rect, rect);
        QCOMPARE(area.chosenMonitorMissing, missing);
    }

    void resolve_noMonitors_givesTheDesktop()
    {
        const DesktopRect desktop{0, 0, 1024, 768};
        for (const char *choice : {"primary", "all", "pointer", "monitor:DP-1"}) {
            const ScreenArea area =
                resolveScreen(ScreenChoice::parse(choice), {}, DesktopPoint{5, 5}, desktop);
            QCOMPARE(area.rect, desktop);
            // With an empty list the named monitor isn't reported as missing either, unlike in a
            // list that holds other monitors.
            QVERIFY(!area.chosenMonitorMissing);
        }
    }

    void resolve_noPrimaryMarked_takesTheFirst()
    {
        Monitor first = small;
        first.primary = false;
        // A default choice asks for the primary. Neither monitor is marked as one, so the first in
        // the list stands in for it.
        QCOMPARE(resolveScreen({}, {wide, first}, std::nullopt, {}).rect, wide.rect);
    }

    void absolutePoint_data()
    {
        QTest::addColumn<DesktopRect>("area");
        QTest::addColumn<int>("ax");
        QTest::addColumn<int>("ay");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        // "ABS:0.5,0.5" arrives as 32767.
        QTest::newRow("centre of the offset one")
            << small.rect << 32767 << 32767 << 2560 + 639 << 200 + 511;
        QTest::newRow("first pixel") << small.rect << 0 << 0 << 2560 << 200;
        // 65535 lands on the last pixel inside: 2560 + 1280 - 1 = 3839 and 200 + 1024 - 1 = 1223.
        QTest::newRow("last pixel") << small.rect << 65535 << 65535 << 3839 << 1223;
        QTest::newRow("negative origin") << leftOfPrimary.rect << 0 << 65535 << -1280 << 619;
        // -5 is treated as 0 and 70000 as 65535, so the point stays on the monitor.
        QTest::newRow("out of range is clamped") << wide.rect << -5 << 70000 << 0 << 1439;
    }

    void absolutePoint()
    {
        QFETCH(DesktopRect, area);
        QFETCH(int, ax);
        QFETCH(int, ay);
        QFETCH(int, x);
        QFETCH(int, y);
        // The leading :: is needed because inside the class the plain name means this test
        // function, not the one under test.
        QCOMPARE(::absolutePoint(area, ax, ay), (DesktopPoint{x, y}));
    }

    void selection_reportsAGoneMonitorOnce_andItsReturn()
    {
        QStringList lines;
        // The callback writes into lines by reference, so lines is declared first and outlives the
        // selection.
        ScreenSelection selection(
            ScreenChoice::parse("monitor:HDMI-1"),
            [&](const std::string &line) { lines << QString::fromStdString(line); });
        QCOMPARE(selection.areaIn({wide, small}, std::nullopt, {}).rect, wide.rect);
        QVERIFY(lines.isEmpty());
        // Three looks in a row at a layout without the monitor must give one message in total, not
        // one per look.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(selection.areaIn({small}, std::nullopt, {}).rect, small.rect);
        // No monitors at all says nothing about this one.
        selection.areaIn({}, std::nullopt, {0, 0, 10, 10});
        QCOMPARE(lines, QStringList{"Screen: monitor HDMI-1 is gone: the primary monitor is "
                                    "shown and aimed at instead"});
        // The monitor is found by its name, so it may come back at another place in the list.
        QCOMPARE(selection.areaIn({small, wide}, std::nullopt, {}).rect, wide.rect);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.last(), QStringLiteral("Screen: monitor HDMI-1 is back"));
    }

    void selection_newChoice_appliesAtOnce()
    {
        ScreenSelection selection;
        FakeMonitorList list;
        list.layout = {wide, small};
        list.pointerAt = DesktopPoint{100, 100};
        // The pointer is on the wide monitor, yet the small one is given: a default selection
        // takes the primary and ignores the pointer.
        QCOMPARE(selection.areaIn(list.monitors(), list.pointer(), {}).rect, small.rect);
        QVERIFY(!selection.followsPointer());
        selection.setChoice(ScreenChoice::parse("pointer"));
        QVERIFY(selection.followsPointer());
        // Same layout and pointer as before, so the different result comes from setChoice() alone.
        QCOMPARE(selection.areaIn(list.monitors(), list.pointer(), {}).rect, wide.rect);
    }
};

QTEST_APPLESS_MAIN(TestScreenChoice)

#include "tst_screenchoice.moc"
