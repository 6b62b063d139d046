/*
 * Checks that a repeated warning is logged at once the first time, then summed up in one line when
 * its time window ends. LogCapture collects the output, and the waits run the event loop so that
 * the delayed count can appear.
 */
#include "LogCapture.h"
#include "ThrottledWarning.h"

#include <QTest>

class TestThrottledWarning : public QObject
{
    Q_OBJECT

private slots:
    void storm_firstLoggedThenCountedOncePerWindow();
    void quietAfterwards_nextOneLoggedAtOnce();
};

void TestThrottledWarning::storm_firstLoggedThenCountedOncePerWindow()
{
    LogCapture log;
    ThrottledWarning warning(QStringLiteral("Rejecting duplicate client connection from:"), 200);
    for (int i = 0; i < 1000; ++i)
        warning.warn(QStringLiteral("10.0.0.%1").arg(i % 250));
    QCOMPARE(log.warnings(), QStringList{"Rejecting duplicate client connection from: 10.0.0.0"});
    QTRY_COMPARE(log.warnings().size(), 2);
    // Of the 1000 calls the first was logged, leaving 999 to count. The address is that of the
    // last call: 999 % 250 = 249.
    QCOMPARE(log.warnings().at(1), QStringLiteral("Rejecting duplicate client connection from: "
                                                  "10.0.0.249 (999 more in the last 200 ms)"));
    // The count went out; with nothing more coming, nothing more is said.
    QTest::qWait(500);
    QCOMPARE(log.warnings().size(), 2);
}

void TestThrottledWarning::quietAfterwards_nextOneLoggedAtOnce()
{
    LogCapture log;
    ThrottledWarning warning(QStringLiteral("Refusing a web request, not a phone, from:"), 100);
    warning.warn(QStringLiteral("127.0.0.1"));
    // Outlasts the 100 ms window with nothing counted in it, so no summary comes between the two
    // lines.
    QTest::qWait(250);
    warning.warn(QStringLiteral("127.0.0.2"));
    QCOMPARE(log.warnings(), (QStringList{"Refusing a web request, not a phone, from: 127.0.0.1",
                                          "Refusing a web request, not a phone, from: 127.0.0.2"}));
}

QTEST_GUILESS_MAIN(TestThrottledWarning)
#include "tst_throttledwarning.moc"
