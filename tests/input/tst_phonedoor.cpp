// The door a new link passes before it is a phone's: a table of openings, each fed whole, byte by
// byte and in two halves, must give one verdict however the bytes were cut.

#include "PhoneDoor.h"

#include <QTest>

using Verdict = PhoneDoor::Verdict;
Q_DECLARE_METATYPE(PhoneDoor::Verdict)

namespace {

// Feeds the bytes in pieces of `step` until the door decides.
Verdict judge(const QByteArray &bytes, qsizetype step, QByteArray *admitted = nullptr)
{
    PhoneDoor door;
    for (qsizetype at = 0; at < bytes.size() && !door.isDecided(); at += step)
        door.take(QByteArrayView(bytes).sliced(at, std::min(step, bytes.size() - at)));
    if (admitted)
        *admitted = door.takeAdmitted();
    return door.verdict();
}

} // namespace

class TestPhoneDoor : public QObject
{
    Q_OBJECT

private slots:
    void verdict_sameHoweverCut_data();
    void verdict_sameHoweverCut();
    void phone_admittedBytesStartAtItsFirstLine();
    void undecided_holdsAtMostALine();
};

void TestPhoneDoor::verdict_sameHoweverCut_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Verdict>("verdict");

    // What phones open with.
    QTest::newRow("hello") << QByteArray("CLIENT_HELLO\n") << Verdict::Phone;
    QTest::newRow("hello with CR and blanks")
        << QByteArray(" \tCLIENT_HELLO \r\n") << Verdict::Phone;
    QTest::newRow("blanks and CR around a move")
        << QByteArray(" \r\t MOUSE:10,-4 \r\n") << Verdict::Phone;
    QTest::newRow("text quoting a request")
        << QByteArray("TEXT:GET / HTTP/1.1\n") << Verdict::Phone;
    QTest::newRow("a click with a comma") << QByteArray("BTN,LEFT\n") << Verdict::Phone;
    QTest::newRow("a scroll with a blank") << QByteArray("SCROLL ,120\n") << Verdict::Phone;
    QTest::newRow("8,192 bytes of text") << "TEXT:" + QByteArray(8187, 'x') + "\n"
                                         << Verdict::Phone;

    // What browsers and pages send: refused from the method and a space, before any line feed.
    for (const char *method : {"GET", "POST", "PUT", "OPTIONS", "HEAD", "CONNECT", "PATCH",
                               "DELETE", "TRACE", "PROPFIND"})
        QTest::addRow("%s", method) << QByteArray(method) + " /" << Verdict::WebRequest;
    QTest::newRow("absolute target")
        << QByteArray("POST http://127.0.0.1:8080/x HTTP/1.1\r\n") << Verdict::WebRequest;
    QTest::newRow("authority target")
        << QByteArray("CONNECT 127.0.0.1:8080") << Verdict::WebRequest;
    QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0\r\n") << Verdict::WebRequest;
    QTest::newRow("request line of 30,000 bytes")
        << "POST /?" + QByteArray(30000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\nTEXT:owned\n"
        << Verdict::WebRequest;
    QTest::newRow("lower-case method") << QByteArray("get / HTTP/1.1\r\n") << Verdict::NotText;

    // Other protocols and binary: refused from the first byte.
    QTest::newRow("TLS ClientHello")
        << QByteArray::fromHex("16030100c4010000c00303") + "\nMOUSE:1,1\n"
        << Verdict::NotText;
    QTest::newRow("SSLv2 hello") << QByteArray::fromHex("802b0103010012") << Verdict::NotText;
    QTest::newRow("NUL") << QByteArray(1, '\0') << Verdict::NotText;
    QTest::newRow("escape") << QByteArray("\x1b[A\n") << Verdict::NotText;
    QTest::newRow("vertical tab") << QByteArray("\vCLIENT_HELLO\n") << Verdict::NotText;
    QTest::newRow("UTF-8 byte-order mark")
        << QByteArray("\xef\xbb\xbfMOUSE:1,1\n") << Verdict::NotText;
    QTest::newRow("digit") << QByteArray("1234\n") << Verdict::NotText;
    QTest::newRow("JSON") << QByteArray("{\"x\":1}\n") << Verdict::NotText;

    // Text that is not a command.
    QTest::newRow("unknown word") << QByteArray("HELLO\nMOUSE:1,1\n") << Verdict::UnknownLine;
    QTest::newRow("a command with no arguments") << QByteArray("TEXT:\n") << Verdict::UnknownLine;
    QTest::newRow("HTTP header as the first line")
        << QByteArray("Host: 127.0.0.1\r\nMOUSE:1,1\n") << Verdict::UnknownLine;
    QTest::newRow("an empty line, then commands")
        << QByteArray("\nMOUSE:1,1\n") << Verdict::UnknownLine;
    QTest::newRow("blank lines, then commands")
        << QByteArray(" \r\n\t\nMOUSE:1,1\n") << Verdict::UnknownLine;
    QTest::newRow("over the cap") << QByteArray(9000, 'A') + "\nCLIENT_HELLO\n"
                                  << Verdict::OverlongLine;
    QTest::newRow("over the cap, no line feed yet")
        << QByteArray(8193, 'A') << Verdict::OverlongLine;
    QTest::newRow("a command over the cap") << "TEXT:" + QByteArray(8188, 'x') + "\n"
                                            << Verdict::OverlongLine;

    // Not enough yet.
    QTest::newRow("nothing") << QByteArray() << Verdict::Undecided;
    QTest::newRow("blanks only") << QByteArray(" \r\t ") << Verdict::Undecided;
    QTest::newRow("a word without its end") << QByteArray("CLIENT_HEL") << Verdict::Undecided;
    QTest::newRow("a method and a space, no target yet")
        << QByteArray("GET ") << Verdict::Undecided;
}

void TestPhoneDoor::verdict_sameHoweverCut()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Verdict, verdict);
    QCOMPARE(judge(bytes, std::max<qsizetype>(bytes.size(), 1)), verdict);
    QCOMPARE(judge(bytes, 1), verdict);
    QCOMPARE(judge(bytes, bytes.size() / 2 + 1), verdict);
}

void TestPhoneDoor::phone_admittedBytesStartAtItsFirstLine()
{
    const QByteArray bytes("  CLIENT_HELLO\r\nMOUSE:1,1\nTEXT:a");
    for (qsizetype step : {qsizetype(1), qsizetype(5), bytes.size()}) {
        QByteArray admitted;
        QCOMPARE(judge(bytes, step, &admitted), Verdict::Phone);
        // The first line and its line feed, then what followed; bytes after the decision are the
        // transport's own.
        QVERIFY2(admitted.startsWith("  CLIENT_HELLO\r\n"), admitted.constData());
        QVERIFY(QByteArray("  CLIENT_HELLO\r\nMOUSE:1,1\nTEXT:a").startsWith(admitted));
    }
    PhoneDoor door;
    door.take("MOUSE:1,1\nA");
    QCOMPARE(door.takeAdmitted(), QByteArray("MOUSE:1,1\nA"));
    QCOMPARE(door.takeAdmitted(), QByteArray());
    // Once decided, later bytes change nothing.
    QCOMPARE(door.take("\x16\x03"), Verdict::Phone);
}

void TestPhoneDoor::undecided_holdsAtMostALine()
{
    PhoneDoor door;
    for (int i = 0; i < 4000; ++i)
        QCOMPARE(door.take(" \t"), Verdict::Undecided);
    QCOMPARE(door.take("KEY:ENTER\n"), Verdict::Phone);
    QCOMPARE(door.takeAdmitted(), QByteArray(" \t").repeated(4000) + "KEY:ENTER\n");
    // Blanks alone are a line like any other: past the cap, refused.
    PhoneDoor blanks;
    for (int i = 0; i < 4100 && !blanks.isDecided(); ++i)
        blanks.take(" \t");
    QCOMPARE(blanks.verdict(), Verdict::OverlongLine);
}

QTEST_APPLESS_MAIN(TestPhoneDoor)
#include "tst_phonedoor.moc"
