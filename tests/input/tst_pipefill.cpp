// PipeFill and PipeDrain on real pipes, both ends on the test's one thread: neither blocks it,
// so a text larger than the pipe only arrives if both wait for the other through the event loop.

#include "PipeDrain.h"
#include "PipeFill.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

struct Pipe
{
    QDBusUnixFileDescriptor read;
    QDBusUnixFileDescriptor write;
};

Pipe makePipe()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    Pipe pipe{QDBusUnixFileDescriptor(fds[0]), QDBusUnixFileDescriptor(fds[1])};
    ::close(fds[0]);
    ::close(fds[1]);
    return pipe;
}

} // namespace

class TestPipeFill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fill_textLargerThanPipe_arrivesWhole();
    void fill_readerGoneOrSilent_notComplete_data();
    void fill_readerGoneOrSilent_notComplete();
};

void TestPipeFill::initTestCase()
{
    // As in the server, where Qt's network module ignores it: a reader that leaves makes a
    // write fail instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

void TestPipeFill::fill_textLargerThanPipe_arrivesWhole()
{
    Pipe pipe = makePipe();
    QVERIFY(pipe.read.isValid() && pipe.write.isValid());
    QByteArray text(1024 * 1024, '\0');
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);

    PipeDrain drain;
    QSignalSpy drained(&drain, &PipeDrain::finished);
    drain.start(pipe.read, 2 * text.size(), 10000);
    PipeFill fill;
    QSignalSpy filled(&fill, &PipeFill::finished);
    fill.start(pipe.write, text, 10000);
    pipe.write = {}; // the fill's copy is the last writer: its end is the text's end

    QTRY_COMPARE(filled.count(), 1);
    QCOMPARE(filled.first().at(0).toBool(), true);
    QTRY_COMPARE(drained.count(), 1);
    QCOMPARE(drained.first().at(1).toBool(), true);
    QCOMPARE(drained.first().at(0).toByteArray(), text);
}

void TestPipeFill::fill_readerGoneOrSilent_notComplete_data()
{
    QTest::addColumn<bool>("readerCloses");
    QTest::newRow("the reader closes its end") << true;
    QTest::newRow("the reader never reads") << false;
}

void TestPipeFill::fill_readerGoneOrSilent_notComplete()
{
    QFETCH(bool, readerCloses);
    Pipe pipe = makePipe();
    QVERIFY(pipe.read.isValid() && pipe.write.isValid());
    if (readerCloses)
        pipe.read = {};
    PipeFill fill;
    QSignalSpy filled(&fill, &PipeFill::finished);
    fill.start(pipe.write, QByteArray(1024 * 1024, 'x'), 300);
    QTRY_COMPARE(filled.count(), 1);
    QCOMPARE(filled.first().at(0).toBool(), false);
}

QTEST_GUILESS_MAIN(TestPipeFill)
#include "tst_pipefill.moc"
