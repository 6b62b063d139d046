#include "PageVideoLine.h"

#include <QTest>

using Kind = PageVideoLine::Kind;
Q_DECLARE_METATYPE(PageVideoLine::Kind)

class TestPageVideoLine : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void TestPageVideoLine::parse_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Kind>("kind");
    QTest::newRow("baseline 4.2") << QByteArray("VIDEO:avc1.42E02A") << Kind::WantsH264;
    QTest::newRow("high 4.0, lower case") << QByteArray("VIDEO:avc1.640028") << Kind::WantsH264;
    QTest::newRow("JPEG") << QByteArray("VIDEO:JPEG") << Kind::WantsJpeg;
    QTest::newRow("key frame") << QByteArray("VIDEO:KEY") << Kind::KeyFrame;
    QTest::newRow("a command") << QByteArray("MOUSE_MOVE:3,4") << Kind::NotVideo;
    QTest::newRow("empty") << QByteArray() << Kind::NotVideo;
    QTest::newRow("prefix in lower case") << QByteArray("video:KEY") << Kind::NotVideo;
    QTest::newRow("prefix alone") << QByteArray("VIDEO:") << Kind::Unknown;
    QTest::newRow("another codec") << QByteArray("VIDEO:vp09.00.10.08") << Kind::Unknown;
    QTest::newRow("too few digits") << QByteArray("VIDEO:avc1.42E0") << Kind::Unknown;
    QTest::newRow("too many digits") << QByteArray("VIDEO:avc1.42E02A00") << Kind::Unknown;
    QTest::newRow("not hex") << QByteArray("VIDEO:avc1.42G02A") << Kind::Unknown;
    QTest::newRow("key with more") << QByteArray("VIDEO:KEYS") << Kind::Unknown;
    QTest::newRow("a zero byte") << QByteArray("VIDEO:KEY\0", 10) << Kind::Unknown;
}

void TestPageVideoLine::parse()
{
    QFETCH(QByteArray, line);
    QFETCH(Kind, kind);
    QCOMPARE(PageVideoLine::parse(line), kind);
}

QTEST_GUILESS_MAIN(TestPageVideoLine)
#include "tst_pagevideoline.moc"
