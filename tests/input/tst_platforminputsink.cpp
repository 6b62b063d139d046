#include "PlatformInputSink.h"

#include "NullInputSink.h"
#include "PointerRecords.h"

#include <QRegularExpression>
#include <QTest>

#include <cstdlib>

class TestPlatformInputSink : public QObject
{
    Q_OBJECT

private slots:
    void create_withoutDisplay_warnsOnceAndInjectsNothing();
};

void TestPlatformInputSink::create_withoutDisplay_warnsOnceAndInjectsNothing()
{
    unsetenv("DISPLAY");
    QTest::ignoreMessage(QtWarningMsg,
                         "No X display with the XTest extension: remote input is disabled");
    QTest::failOnWarning(QRegularExpression(".*"));
    const std::unique_ptr<InputSink> sink = createPlatformInputSink();
    QVERIFY(sink);
    QVERIFY(dynamic_cast<NullInputSink *>(sink.get()));
    const auto click = clickRecords(MouseButton::Left);
    sink->send(click, 0);
}

QTEST_GUILESS_MAIN(TestPlatformInputSink)
#include "tst_platforminputsink.moc"
