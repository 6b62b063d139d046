/*
 * Checks that PendingInputQueue takes a batch whole or refuses it whole, keeps the order of what
 * it took, and warns once per overflow. batchOf numbers records through their dx, and drain pops
 * them and returns the numbers, so a lost or reordered record shows up by its number. An overflow
 * begins with a refused batch and ends when the queue has run empty, not when there is room again.
 * Each test builds its own queue.
 */
#include "PendingInputQueue.h"

#include <QRegularExpression>
#include <QTest>

#include <vector>

namespace {

// %1 is filled with the capacity under test, and the text must match the queue's warning exactly.
const QString fullWarning =
    QStringLiteral("Input queue full (%1 records): dropping input until it drains");

// count records numbered from first, told apart by their dx.
std::vector<InputRecord> batchOf(int first, int count)
{
    std::vector<InputRecord> batch;
    for (int i = 0; i < count; ++i)
        batch.push_back(InputRecord::mouse({first + i, 0, 0, MouseFlag::Move}));
    return batch;
}

// Empties the queue as it reads, which also ends an overflow; the tests below rely on that.
QList<int> drain(PendingInputQueue &queue)
{
    QList<int> numbers;
    while (!queue.empty()) {
        numbers.append(queue.front().record.mi.dx);
        queue.popFront();
    }
    return numbers;
}

} // namespace

class TestPendingInputQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void append_batches_takenWholeInOrderOrDroppedWhole_data();
    void append_batches_takenWholeInOrderOrDroppedWhole();
    void append_overflowAgainAfterDraining_warnsOncePerOverflow();
    void clear_dropsEverything_andEndsTheOverflow();
    void defaultCapacity_holdsSeveralLongestLines();
};

void TestPendingInputQueue::init()
{
    // Every expected warning is announced with ignoreMessage; any other one fails.
    QTest::failOnWarning(QRegularExpression(".*"));
}

void TestPendingInputQueue::append_batches_takenWholeInOrderOrDroppedWhole_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QList<int>>("batchSizes");
    QTest::addColumn<QList<bool>>("accepted");

    QTest::newRow("fills exactly") << 4 << QList<int>{2, 2} << QList<bool>{true, true};
    QTest::newRow("newest dropped whole") << 4 << QList<int>{3, 2} << QList<bool>{true, false};
    // A refused batch leaves the queue as it was: after 3 of 4 places, 2 do not fit, but the
    // following 1 does.
    QTest::newRow("smaller one still fits")
        << 4 << QList<int>{3, 2, 1} << QList<bool>{true, false, true};
    // Five records are refused even by an empty queue, since a batch is never split to fit.
    QTest::newRow("larger than capacity") << 4 << QList<int>{5, 4} << QList<bool>{false, true};
    QTest::newRow("empty batch when full") << 4 << QList<int>{4, 0} << QList<bool>{true, true};
}

void TestPendingInputQueue::append_batches_takenWholeInOrderOrDroppedWhole()
{
    QFETCH(int, capacity);
    QFETCH(QList<int>, batchSizes);
    QFETCH(QList<bool>, accepted);

    // A message announced here must also arrive, or the test fails, so this checks for one warning
    // in rows with a refusal.
    if (accepted.contains(false))
        QTest::ignoreMessage(QtWarningMsg, qPrintable(fullWarning.arg(capacity)));
    PendingInputQueue queue(static_cast<std::size_t>(capacity));
    QList<int> expected;
    int next = 0;
    for (qsizetype i = 0; i < batchSizes.size(); ++i) {
        const std::vector<InputRecord> batch = batchOf(next, batchSizes[i]);
        QCOMPARE(queue.append(batch), accepted[i]);
        for (int n = next; accepted[i] && n < next + batchSizes[i]; ++n)
            expected.append(n);
        // Numbers advance past a refused batch too. For sizes 3, 2, 1 the queue must hold 0, 1, 2
        // and 5, so a record from the refused batch would stand out.
        next += batchSizes[i];
        QVERIFY(queue.size() <= queue.capacity());
    }
    QCOMPARE(queue.size(), std::size_t(expected.size()));
    QCOMPARE(drain(queue), expected);
}

void TestPendingInputQueue::append_overflowAgainAfterDraining_warnsOncePerOverflow()
{
    PendingInputQueue queue(2);
    QVERIFY(queue.append(batchOf(0, 2)));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(fullWarning.arg(2)));
    QVERIFY(!queue.append(batchOf(2, 1)));
    // No second warning is announced, so one logged here would fail the test.
    QVERIFY(!queue.append(batchOf(3, 1)));
    queue.popFront();
    // Room again, but the overflow lasts until the queue has drained.
    QVERIFY(queue.append(batchOf(4, 1)));
    QVERIFY(!queue.append(batchOf(5, 1)));
    // 0 was popped, and 2, 3 and 5 were refused. Draining also re-arms the warning for the next
    // part.
    QCOMPARE(drain(queue), (QList<int>{1, 4}));

    QVERIFY(queue.append(batchOf(6, 2)));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(fullWarning.arg(2)));
    QVERIFY(!queue.append(batchOf(8, 1)));
    QCOMPARE(drain(queue), (QList<int>{6, 7}));
}

void TestPendingInputQueue::clear_dropsEverything_andEndsTheOverflow()
{
    PendingInputQueue queue(3);
    QVERIFY(queue.append(batchOf(0, 3)));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(fullWarning.arg(3)));
    QVERIFY(!queue.append(batchOf(3, 1)));
    // clear returns how many records it dropped, hence 0 for the second call.
    QCOMPARE(queue.clear(), std::size_t{3});
    QVERIFY(queue.empty());
    QCOMPARE(queue.clear(), std::size_t{0});

    QVERIFY(queue.append(batchOf(4, 3)));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(fullWarning.arg(3)));
    QVERIFY(!queue.append(batchOf(7, 1)));
}

void TestPendingInputQueue::defaultCapacity_holdsSeveralLongestLines()
{
    // A line is at most 8 KiB, so a text batch at most 8192 characters of two records each.
    const PendingInputQueue queue;
    QCOMPARE(queue.capacity(), std::size_t{65536});
    // Four such batches of 16384 records fill the capacity exactly: 4 * 2 * 8192 = 65536.
    QVERIFY(queue.capacity() >= 4 * 2 * 8192);
}

QTEST_APPLESS_MAIN(TestPendingInputQueue)

#include "tst_pendinginputqueue.moc"
