#include "RowSpans.h"

#include <QTest>
#include <utility>
#include <vector>

using Spans = std::vector<RowSpans::Span>;
Q_DECLARE_METATYPE(Spans)

class TestRowSpans : public QObject
{
    Q_OBJECT

private slots:
    void add_keepsSortedDisjointSpans_data();
    void add_keepsSortedDisjointSpans();
    void within_cutsAndMovesToTheRectangle();
};

void TestRowSpans::add_keepsSortedDisjointSpans_data()
{
    QTest::addColumn<Spans>("added");
    QTest::addColumn<Spans>("expected");
    constexpr int gap = RowSpans::joinGap;
    QTest::newRow("empty and reversed spans are ignored") << Spans{{5, 5}, {9, 3}} << Spans{};
    QTest::newRow("far apart, out of order")
        << Spans{{500, 510}, {100, 120}, {300, 301}} << Spans{{100, 120}, {300, 301}, {500, 510}};
    QTest::newRow("overlapping") << Spans{{10, 50}, {40, 90}} << Spans{{10, 90}};
    QTest::newRow("within the join gap") << Spans{{10, 20}, {20 + gap, 40}} << Spans{{10, 40}};
    QTest::newRow("just beyond it")
        << Spans{{10, 20}, {21 + gap, 40}} << Spans{{10, 20}, {21 + gap, 40}};
    QTest::newRow("one span bridging three")
        << Spans{{100, 110}, {200, 210}, {300, 310}, {400, 410}, {105, 305}}
        << Spans{{100, 310}, {400, 410}};
    Spans many;
    for (int i = 0; i <= RowSpans::maxSpans; ++i)
        many.push_back({i * 100, i * 100 + 1});
    QTest::newRow("too many become one") << many << Spans{{0, RowSpans::maxSpans * 100 + 1}};
}

void TestRowSpans::add_keepsSortedDisjointSpans()
{
    QFETCH(Spans, added);
    QFETCH(Spans, expected);
    RowSpans spans;
    for (const RowSpans::Span &span : added)
        spans.add(span.top, span.bottom);
    QCOMPARE(spans.spans(), expected);
    // The same rows added in one go from another set give the same spans.
    RowSpans copy;
    copy.add(spans);
    QCOMPARE(copy.spans(), expected);
}

void TestRowSpans::within_cutsAndMovesToTheRectangle()
{
    RowSpans spans;
    spans.add(0, 30);
    spans.add(100, 200);
    spans.add(990, 1100);
    const RowSpans inside = spans.within(20, 1000);
    QCOMPARE(inside.spans(), (Spans{{0, 10}, {80, 180}, {970, 980}}));
    QCOMPARE(inside.rowCount(), 10 + 100 + 10);
    QVERIFY(!inside.covers(980));
    QVERIFY(RowSpans::all(720).covers(720));
    QVERIFY(spans.within(2000, 3000).empty());
}

QTEST_APPLESS_MAIN(TestRowSpans)
#include "tst_rowspans.moc"
