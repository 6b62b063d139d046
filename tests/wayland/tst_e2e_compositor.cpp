// The built server on a real desktop other than GNOME, built once for each (REMOTE_E2E_DESKTOP):
//
// - "sway": headless sway with PipeWire and the desktop portal's wlroots back-end, started by
//   run-sway-session.sh. That portal has no remote desktop, so the server types and points
//   through the compositor's virtual keyboard and pointer.
// - "kwin": headless KWin with the desktop portal's KDE back-end, started by
//   run-kwin-session.sh: input and the screen through the portal's remote desktop.
//
// A full-screen probe window reports what reaches the desktop; the built client tool drives the
// server as a phone does and reads the stream. Beside the server's figures, what the desktop
// itself gives in the same run: a counting consumer of a stream of its own, and a client that
// moves the pointer straight through the protocol the server uses.

#include "ClientProcess.h"
#include "ServerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// The probe's colours, quadrant by quadrant (see probe_window.cpp).
const QColor quadrantColours[4] = {QColor(0xd0, 0x20, 0x20), QColor(0x20, 0xb0, 0x40),
                                   QColor(0x20, 0x40, 0xd0), QColor(0xe0, 0xc0, 0x20)};

bool near(const QColor &a, const QColor &b, int tolerance = 24)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

QString framePath(const QString &folder, int index)
{
    return QDir(folder).filePath(
        QStringLiteral("frame-%1.jpg").arg(index, 6, 10, QLatin1Char('0')));
}

// How long a frame rate is counted, ours and the reference's alike.
constexpr int measuringMs = 3000;
// Moves through the server, and as many straight to the compositor, for each latency figure.
constexpr int movesEach = 500;

double percentile(QList<double> values, double fraction)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(fraction * values.size())));
}

// What sets the two desktops apart here.
struct Desktop
{
    const char *name;
    // The server's log line that says it drives the desktop the expected way.
    const char *readyLine;
    // Whether a character the layout lacks is typed (as a key of a keymap of the server's own)
    // or dropped (Plasma 5.27 drops keysyms without a key; the portal there has no clipboard).
    bool typesAnyCharacter;
    // The session's stream for a counting consumer: a screen cast alone, or a remote desktop's.
    const char *referenceSession;
    const char *directInputBinary;
};

constexpr Desktop sway{"sway",
                       "Desktop: Wayland session on a compositor that makes virtual input "
                       "devices: input through the compositor's virtual pointer and keyboard",
                       true, "screencast", REMOTE_POINTER_REFERENCE_BINARY};
constexpr Desktop kwin{"KWin", "Desktop portal: remote desktop session started", false,
                       "remotedesktop", REMOTE_PORTAL_REFERENCE_BINARY};
const Desktop &desktop = QByteArrayView(REMOTE_E2E_DESKTOP) == "kwin" ? kwin : sway;

} // namespace

class TestE2eCompositor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void pointer_absoluteMove_reachesWindow_data();
    void pointer_absoluteMove_reachesWindow();
    void pointer_relativeMove_movesByDelta();
    void pointer_hugeRelativeMove_endsAtTheEdge_data();
    void pointer_hugeRelativeMove_endsAtTheEdge();
    void buttons_click_reachesWindow_data();
    void buttons_click_reachesWindow();
    void wheel_notches_reachWindow_data();
    void wheel_notches_reachWindow();
    void keys_namedAndCombos_reachWindow_data();
    void keys_namedAndCombos_reachWindow();
    void text_anyCharacter_typedAsKeysInOrder_data();
    void text_anyCharacter_typedAsKeysInOrder();
    void stream_profiles_framesShowWindow_data();
    void stream_profiles_framesShowWindow();
    void latency_absoluteMoves_lineToWindow_data();
    void latency_absoluteMoves_lineToWindow();
    void quit_releasesHeldButton();

private:
    bool startServerAndClient();
    void stopServerAndClient();
    void readProbe();
    qsizetype waitForProbeLine(const QString &prefix, qsizetype from, int timeoutMs = 5000);
    QStringList probeLinesSince(qsizetype from) const { return probeLines.mid(from); }
    void send(const QString &line);
    bool probeCommand(const QString &command);
    bool setAnimation(bool on);
    // Frames a second that the desktop delivers to a consumer of our own that only counts them,
    // over a window as long as the server's, read the way the server reads the screen (the
    // portal's stream, or the compositor's screen copy); -1 when it failed.
    double referenceFramesPerSecond(bool screencopy);
    bool startDirectInput();
    void stopDirectInput();

    QProcess probe;
    QByteArray probePartial;
    QStringList probeLines;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<ClientProcess> client;
    QTemporaryDir frames;
    QProcess directInput;
    // A stream that started and delivered no picture, to the server as to the reference.
    bool streamSilent = false;
};

void TestE2eCompositor::initTestCase()
{
    QVERIFY2(qEnvironmentVariable("WAYLAND_DISPLAY").startsWith(QLatin1Char('/')),
             "run this test through its session script, which names the compositor's socket");
    QVERIFY(frames.isValid());
    QVERIFY2(ServerProcess::waitForFreePorts(120000), "ports 8080/8888 stay taken");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&probe, &QProcess::readyReadStandardOutput, this, &TestE2eCompositor::readProbe);
    probe.start(QStringLiteral(REMOTE_PROBE_BINARY));
    QVERIFY(probe.waitForStarted(10000));
    QVERIFY2(waitForProbeLine(QStringLiteral("ready 1920 1080"), 0, 30000) >= 0,
             "the probe window did not fill the screen");
    QVERIFY2(startServerAndClient(), server ? server->log().constData() : "no server");

    // The window learns of the virtual keyboard with its first key, and takes the pointer's
    // place with its first move: one of each before the tests proper, whose arrival is only
    // reported.
    qsizetype mark = probeLines.size();
    send(QStringLiteral("KEY:SHIFT"));
    qInfo("first key: %s", qPrintable(waitForProbeLine(QStringLiteral("key"), mark, 2000) >= 0
                                          ? probeLines.last()
                                          : QStringLiteral("nothing reached the window")));
    mark = probeLines.size();
    send(QStringLiteral("ABS:0.5,0.5"));
    qInfo("first move: %s", qPrintable(waitForProbeLine(QStringLiteral("motion"), mark) >= 0
                                           ? probeLines.last()
                                           : QStringLiteral("nothing reached the window")));
}

bool TestE2eCompositor::startServerAndClient()
{
    server = std::make_unique<ServerProcess>(QStringLiteral(REMOTE_SERVER_BINARY));
    server->setQuiet(true);
    server->setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    server->setEnvironment(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    server->setEnvironment(QStringLiteral("WAYLAND_DISPLAY"),
                           qEnvironmentVariable("WAYLAND_DISPLAY"));
    server->setEnvironment(QStringLiteral("DISPLAY"), QString());
    if (!server->start() || !server->waitUntilAnswering(30000))
        return false;
    if (!QTest::qWaitFor([&] { return server->log().contains(desktop.readyLine); }, 10000))
        return false;
    client = std::make_unique<ClientProcess>(QStringLiteral(REMOTE_CLIENT_BINARY));
    if (!client->start({"--stdin", "--frames", "1", "--save-frames", frames.path()}))
        return false;
    return QTest::qWaitFor([&] { return client->hasLine("handshake: SERVER_READY"); }, 15000);
}

void TestE2eCompositor::stopServerAndClient()
{
    if (client) {
        client->closeInput();
        client->waitForFinished(15000);
        client.reset();
    }
    if (server && server->isRunning())
        QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
    server.reset();
}

void TestE2eCompositor::cleanup()
{
    if (QTest::currentTestFailed() && server)
        qInfo("server log so far:\n%s", server->log().constData());
}

void TestE2eCompositor::cleanupTestCase()
{
    stopDirectInput();
    stopServerAndClient();
    probe.terminate();
    if (!probe.waitForFinished(5000))
        probe.kill();
}

void TestE2eCompositor::readProbe()
{
    probePartial += probe.readAllStandardOutput();
    qsizetype end;
    while ((end = probePartial.indexOf('\n')) >= 0) {
        probeLines << QString::fromUtf8(probePartial.left(end));
        probePartial.remove(0, end + 1);
    }
}

qsizetype TestE2eCompositor::waitForProbeLine(const QString &prefix, qsizetype from, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        for (qsizetype i = from; i < probeLines.size(); ++i) {
            if (probeLines.at(i).startsWith(prefix))
                return i;
        }
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0 || probe.state() != QProcess::Running)
            return -1;
        probe.waitForReadyRead(left);
        readProbe();
    }
}

void TestE2eCompositor::send(const QString &line)
{
    client->send(line);
    QVERIFY(client->flush());
}

bool TestE2eCompositor::probeCommand(const QString &command)
{
    const qsizetype mark = probeLines.size();
    probe.write(command.toUtf8() + '\n');
    return probe.waitForBytesWritten(5000) &&
           waitForProbeLine(QStringLiteral("done ") + command, mark) >= 0;
}

bool TestE2eCompositor::setAnimation(bool on)
{
    return probeCommand(on ? QStringLiteral("animate on") : QStringLiteral("animate off"));
}

bool TestE2eCompositor::startDirectInput()
{
    if (directInput.state() == QProcess::Running)
        return true;
    directInput.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    directInput.start(QString::fromLatin1(desktop.directInputBinary), {QStringLiteral("input")});
    if (!directInput.waitForStarted(10000))
        return false;
    QByteArray said;
    while (!said.contains("ready\n")) {
        if (!directInput.waitForReadyRead(20000))
            return false;
        said += directInput.readAllStandardOutput();
    }
    return true;
}

void TestE2eCompositor::stopDirectInput()
{
    if (directInput.state() != QProcess::Running)
        return;
    directInput.closeWriteChannel();
    if (!directInput.waitForFinished(5000))
        directInput.kill();
}

void TestE2eCompositor::pointer_absoluteMove_reachesWindow_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QPoint>("position");
    // As on X11: the fraction times 65535, truncated, then times the size over 65536.
    QTest::newRow("quarter, half") << "ABS:0.25,0.5" << QPoint(479, 539);
    QTest::newRow("three quarters, quarter") << "ABS:0.75,0.25" << QPoint(1439, 269);
    QTest::newRow("origin") << "ABS:0,0" << QPoint(0, 0);
    QTest::newRow("far corner") << "ABS:1.0,1.0" << QPoint(1919, 1079);
}

void TestE2eCompositor::pointer_absoluteMove_reachesWindow()
{
    QFETCH(QString, line);
    QFETCH(QPoint, position);
    const qsizetype mark = probeLines.size();
    send(line);
    const QString expected = QStringLiteral("motion %1 %2").arg(position.x()).arg(position.y());
    QVERIFY2(waitForProbeLine(expected, mark) >= 0,
             qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
}

void TestE2eCompositor::pointer_relativeMove_movesByDelta()
{
    send(QStringLiteral("ABS:0.5,0.5"));
    QVERIFY(waitForProbeLine(QStringLiteral("motion 959 539"), 0) >= 0);
    const qsizetype mark = probeLines.size();
    // Neither compositor accelerates these moves: the pointer moves by exactly the deltas.
    send(QStringLiteral("MOUSE:1,0"));
    QVERIFY2(waitForProbeLine(QStringLiteral("motion 960 539"), mark) >= 0,
             qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
    send(QStringLiteral("DX:0,DY:-2"));
    QVERIFY2(waitForProbeLine(QStringLiteral("motion 960 537"), mark) >= 0,
             qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
}

void TestE2eCompositor::pointer_hugeRelativeMove_endsAtTheEdge_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QPoint>("position");
    // Far beyond what any number on the way can hold without wrapping.
    QTest::newRow("right") << "DX:2000000000,DY:0" << QPoint(1919, 539);
    QTest::newRow("up") << "DX:0,DY:-2000000000" << QPoint(959, 0);
}

void TestE2eCompositor::pointer_hugeRelativeMove_endsAtTheEdge()
{
    QFETCH(QString, line);
    QFETCH(QPoint, position);
    send(QStringLiteral("ABS:0.5,0.5"));
    QVERIFY(waitForProbeLine(QStringLiteral("motion 959 539"), 0) >= 0);
    const qsizetype mark = probeLines.size();
    send(line);
    QVERIFY2(waitForProbeLine(QStringLiteral("motion %1 %2").arg(position.x()).arg(position.y()),
                              mark) >= 0,
             qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
}

void TestE2eCompositor::buttons_click_reachesWindow_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("button"); // Qt::MouseButton
    QTest::newRow("left") << "BTN:LEFT" << int(Qt::LeftButton);
    QTest::newRow("right") << "BTN:RIGHT" << int(Qt::RightButton);
    QTest::newRow("middle") << "BTN:MIDDLE" << int(Qt::MiddleButton);
}

void TestE2eCompositor::buttons_click_reachesWindow()
{
    QFETCH(QString, line);
    QFETCH(int, button);
    const qsizetype mark = probeLines.size();
    send(line);
    const qsizetype press = waitForProbeLine(QStringLiteral("press %1").arg(button), mark);
    QVERIFY2(press >= 0, qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
    QVERIFY(waitForProbeLine(QStringLiteral("release %1").arg(button), press) > press);
}

void TestE2eCompositor::wheel_notches_reachWindow_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QPoint>("angle"); // what the window's wheel events add up to
    // Qt's angle deltas: positive y turns away from the user (up), positive x to the left. A
    // compositor may hand two notches over as one event or as two.
    QTest::newRow("one notch up") << "SCROLL:120" << QPoint(0, 120);
    QTest::newRow("two notches down") << "SCROLL:-240" << QPoint(0, -240);
    QTest::newRow("one notch right") << "HSCROLL:120" << QPoint(-120, 0);
    QTest::newRow("one notch left") << "HSCROLL:-120" << QPoint(120, 0);
}

void TestE2eCompositor::wheel_notches_reachWindow()
{
    QFETCH(QString, line);
    QFETCH(QPoint, angle);
    const qsizetype mark = probeLines.size();
    send(line);
    QPoint total;
    const auto sum = [&] {
        readProbe();
        total = QPoint();
        for (const QString &event : probeLinesSince(mark).filter(QRegularExpression("^wheel "))) {
            const QStringList words = event.split(QLatin1Char(' '));
            total += QPoint(words.value(1).toInt(), words.value(2).toInt());
        }
        return total == angle;
    };
    QVERIFY2(QTest::qWaitFor(sum, 5000), qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
    // Nothing more comes after.
    QTest::qWait(200);
    sum();
    QCOMPARE(total, angle);
}

void TestE2eCompositor::keys_namedAndCombos_reachWindow_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("event"); // the start of the probe's key line
    QTest::newRow("enter") << "KEY:ENTER" << QStringLiteral("key %1 0 d").arg(Qt::Key_Return);
    QTest::newRow("F5") << "KEY:F5" << QStringLiteral("key %1 0 -").arg(Qt::Key_F5);
    QTest::newRow("page down") << "KEY:PAGEDOWN" << QStringLiteral("key %1 ").arg(Qt::Key_PageDown);
    QTest::newRow("Ctrl+A")
        << "COMBO:CTRL+A"
        << QStringLiteral("key %1 %2 ").arg(Qt::Key_A).arg(int(Qt::ControlModifier));
    QTest::newRow("Shift+1 on the US layout")
        << "COMBO:SHIFT+1"
        << QStringLiteral("key %1 %2 21").arg(Qt::Key_Exclam).arg(int(Qt::ShiftModifier));
    QTest::newRow("a single character") << "KEY:q" << QStringLiteral("key %1 0 71").arg(Qt::Key_Q);
}

void TestE2eCompositor::keys_namedAndCombos_reachWindow()
{
    QFETCH(QString, line);
    QFETCH(QString, event);
    const qsizetype mark = probeLines.size();
    send(line);
    QVERIFY2(waitForProbeLine(event, mark) >= 0,
             qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
}

void TestE2eCompositor::text_anyCharacter_typedAsKeysInOrder_data()
{
    QTest::addColumn<QString>("text");
    QString ideographs;
    for (char16_t unit = 0x4E00; ideographs.size() < 60; unit += 7)
        ideographs.append(QChar(unit));
    QTest::newRow("ASCII") << QStringLiteral("Hello, World 42! (a+b)*c=[d]; ~`@#$%^&_-|\\/?<>\"'");
    QTest::newRow("accented Latin")
        << QStringLiteral("\u00e0\u00e9\u00ee\u00f5\u00fc\u00e7\u00f1\u0151\u0159");
    QTest::newRow("60 CJK ideographs") << ideographs;
    // More than the spare keycodes of one keymap: the keymap changes on the way.
    QString many;
    for (char16_t unit = 0x5000; many.size() < 400; ++unit)
        many.append(QChar(unit));
    QTest::newRow("400 distinct CJK ideographs") << many;
    QTest::newRow("emoji") << QString::fromUcs4(U"\U0001F600\U0001F680\U0001F44D");
    QTest::newRow("a character of no layout (Egyptian hieroglyph)")
        << QString::fromUcs4(U"\U00013000");
    QTest::newRow("mixed, in its order")
        << (QStringLiteral("Caf\u00e9 \u65e5\u672c x") + QString::fromUcs4(U"\U0001F600") +
            QStringLiteral("y."));
}

void TestE2eCompositor::text_anyCharacter_typedAsKeysInOrder()
{
    QFETCH(QString, text);
    // What the desktop can type: everything where the server's keymap lends keys, else the
    // characters the layout (US here) has keys for.
    QString typable;
    for (const char32_t c : text.toUcs4()) {
        if (desktop.typesAnyCharacter || c < 0x80)
            typable += QString::fromUcs4(&c, 1);
    }
    const qsizetype mark = probeLines.size();
    send(QStringLiteral("TEXT:") + text);
    // What reached the window, key by key, in its order.
    QString reached;
    int keys = 0;
    const auto collect = [&] {
        readProbe();
        reached.clear();
        keys = 0;
        for (const QString &line : probeLinesSince(mark)) {
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.size() != 4 || words.at(0) != QLatin1String("key") ||
                words.last() == QLatin1String("-"))
                continue;
            for (const QString &codePoint : words.last().split(QLatin1Char(','))) {
                const char32_t value = codePoint.toUInt(nullptr, 16);
                reached += QString::fromUcs4(&value, 1);
            }
            ++keys;
        }
        return reached.size() >= typable.size();
    };
    static_cast<void>(QTest::qWaitFor(collect, 15000)); // compared below, whatever came
    QTest::qWait(300);
    collect();
    const int characters = int(text.toUcs4().size());
    qInfo("text table, %s | %-48s | %3d characters sent | %3d reached as keys, none pasted | %s",
          desktop.name, QTest::currentDataTag(), characters, keys,
          reached == text      ? "all, in order"
          : reached == typable ? "those with a key on the layout, in order; the rest dropped"
                               : qPrintable(QStringLiteral("DIFFERENT: ") + reached));
    QCOMPARE(reached, typable);
    QCOMPARE(keys, int(typable.toUcs4().size()));
}

double TestE2eCompositor::referenceFramesPerSecond(bool screencopy)
{
    QProcess reference;
    reference.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString seconds = QString::number(measuringMs / 1000.0);
    if (screencopy) {
        reference.start(QStringLiteral(REMOTE_SCREENCOPY_REFERENCE_BINARY),
                        {QStringLiteral("frames"), seconds});
    } else {
        reference.start(
            QStringLiteral(REMOTE_PORTAL_REFERENCE_BINARY),
            {QStringLiteral("frames"), seconds, QString::fromLatin1(desktop.referenceSession)});
    }
    if (!reference.waitForFinished(30000) || reference.exitCode() != 0)
        return -1;
    // "frames N seconds S fps F"
    const QStringList words = QString::fromUtf8(reference.readAllStandardOutput()).split(' ');
    return words.size() == 6 ? words.at(5).toDouble() : -1;
}

void TestE2eCompositor::stream_profiles_framesShowWindow_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<QSize>("size");
    QTest::newRow("high, changing screen") << 1 << QSize(1920, 1080);
    QTest::newRow("low, changing screen") << 0 << QSize(960, 540);
}

void TestE2eCompositor::stream_profiles_framesShowWindow()
{
    QFETCH(int, profile);
    QFETCH(QSize, size);
    if (streamSilent)
        QSKIP("the compositor's stream delivered no picture in the row before");
    // The screen is read through the portal's cast where it casts; where it cannot
    // (xdg-desktop-portal-wlr 0.7 casts only into DMA-BUFs, which take a GPU's render node), the
    // server copies the screen from the compositor itself.
    const char *const copyLine = "Screen: read as a client of the compositor";
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QByteArray log = server->log();
            return log.contains("screen (PipeWire node") || log.contains(copyLine) ||
                   log.contains("Screen: the desktop portal casts no screen") ||
                   log.contains("Desktop portal session ended");
        },
        30000));
    const bool screencopy = server->log().contains(copyLine);
    QVERIFY2(screencopy || server->log().contains("screen (PipeWire node"),
             server->log().constData());
    const char *const way = screencopy ? "the compositor's screen copy" : "the portal's cast";
    QVERIFY(setAnimation(true));
    // What the desktop delivers to a consumer that only counts, on the same changing screen, with
    // the server not streaming so that the two do not share the compositor's time: before the
    // first row and after the last (the rate does not depend on the profile, and each window
    // costs seconds of the test run).
    const bool referenceFirst = profile == 1;
    double reference = referenceFirst ? referenceFramesPerSecond(screencopy) : 0.0;
    const int before = client->frames();
    send(QStringLiteral("SCREEN:%1").arg(profile));
    send(QStringLiteral("STREAM:START"));
    const bool pictures =
        QTest::qWaitFor([&] { return client->frameSizes().mid(before).contains(size); }, 10000);
    // KWin 5.27's virtual output negotiates a stream and starts it, and then sends no picture
    // at all, to the server as to the counting consumer.
    if (referenceFirst && reference < 0 && !pictures) {
        send(QStringLiteral("STREAM:STOP"));
        QVERIFY(setAnimation(false));
        streamSilent = true;
        QSKIP("the compositor's stream started but delivered no picture, neither to the server "
              "nor to a consumer that only counts");
    }
    QVERIFY2(reference >= 0, "the counting consumer got no stream");
    QVERIFY2(pictures, "no frame of the stream's size");
    const int first = before + int(client->frameSizes().mid(before).indexOf(size));
    // A measuring window, not a wait for an event.
    const int start = client->frames();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(measuringMs);
    const int received = client->frames() - start;
    const double fps = received * 1000.0 / double(clock.elapsed());
    send(QStringLiteral("STREAM:STOP"));
    if (!referenceFirst)
        reference = referenceFramesPerSecond(screencopy);
    QVERIFY2(reference >= 0, "the counting consumer got no stream");
    QVERIFY(setAnimation(false));
    // The profile takes no more than its rate, however many the desktop delivers.
    const double takes = std::min(reference, profile ? 60.0 : 30.0);
    qInfo("stream at the %s profile (%dx%d), a changing screen, from %s through %s: %.1f "
          "frames/s; a consumer of the same that only counts: %.1f frames/s (%s), ratio %.2f; "
          "at most the profile's rate of that: %.1f, ratio %.2f",
          profile ? "high" : "low", size.width(), size.height(), desktop.name, way, fps, reference,
          referenceFirst ? "before" : "after", reference > 0 ? fps / reference : 0.0, takes,
          takes > 0 ? fps / takes : 0.0);
    QVERIFY2(received > 0, "no frames while streaming");
    QCOMPARE(client->badFrames(), 0);
    const QList<QSize> sizes = client->frameSizes().mid(first);
    QCOMPARE(sizes.count(size), sizes.size());
    // The probe window's quadrants, read back from the stream's last frame.
    const QImage frame(framePath(frames.path(), int(client->frameSizes().size())), "JPG");
    QCOMPARE(frame.size(), size);
    const int w = size.width();
    const int h = size.height();
    const QPoint samples[4] = {
        {w / 8, h / 8}, {w * 7 / 8, h / 8}, {w / 8, h * 7 / 8}, {w * 7 / 8, h * 7 / 8}};
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(near(frame.pixelColor(samples[i]), quadrantColours[i]),
                 qPrintable(QStringLiteral("quadrant %1 is %2")
                                .arg(i)
                                .arg(frame.pixelColor(samples[i]).name())));
    }
}

void TestE2eCompositor::latency_absoluteMoves_lineToWindow_data()
{
    QTest::addColumn<bool>("animated");
    QTest::newRow("still screen") << false;
    QTest::newRow("changing screen") << true;
}

void TestE2eCompositor::latency_absoluteMoves_lineToWindow()
{
    QFETCH(bool, animated);
    QVERIFY(setAnimation(animated));
    // From the line's write into the client tool to the probe window's motion event, beside the
    // same kind of move from a line into a client that sends it straight through the
    // protocol the server uses (the virtual pointer on sway, the portal on KWin); the two take
    // turns, to different places.
    QVERIFY2(startDirectInput(), "the direct client's virtual pointer was not made");
    QList<double> latencies;
    QList<double> direct;
    for (int i = 0; i < 2 * movesEach; ++i) {
        const bool ours = i % 2 == 0;
        const qsizetype mark = probeLines.size();
        QElapsedTimer clock;
        clock.start();
        if (ours) {
            send(QStringLiteral("ABS:0.3,0.3"));
        } else {
            directInput.write("1151 647\n");
            QVERIFY(directInput.waitForBytesWritten(5000));
        }
        const QString expected =
            ours ? QStringLiteral("motion 575 323") : QStringLiteral("motion 1151 647");
        QVERIFY2(waitForProbeLine(expected, mark) >= 0,
                 qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
        (ours ? latencies : direct) << double(clock.nsecsElapsed()) / 1e6;
    }
    stopDirectInput();
    QVERIFY(setAnimation(false));
    qInfo("input latency on %s, line to the window's motion event, %s screen: p50 %.2f ms, p99 "
          "%.2f ms, max %.2f ms (%lld moves); a direct client of the same protocol: p50 %.2f ms, "
          "p99 %.2f ms, max %.2f ms; p99 ours minus direct %.2f ms",
          desktop.name, animated ? "changing" : "still", percentile(latencies, 0.5),
          percentile(latencies, 0.99), percentile(latencies, 1.0), qlonglong(latencies.size()),
          percentile(direct, 0.5), percentile(direct, 0.99), percentile(direct, 1.0),
          percentile(latencies, 0.99) - percentile(direct, 0.99));
}

void TestE2eCompositor::quit_releasesHeldButton()
{
    // A button the phone pressed and never let go of is let go when the server quits.
    const qsizetype mark = probeLines.size();
    send(QStringLiteral("BTN:DOWN"));
    const qsizetype press =
        waitForProbeLine(QStringLiteral("press %1").arg(int(Qt::LeftButton)), mark);
    QVERIFY2(press >= 0, qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
    stopServerAndClient();
    QVERIFY2(waitForProbeLine(QStringLiteral("release %1").arg(int(Qt::LeftButton)), press) > press,
             qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestE2eCompositor)
#include "tst_e2e_compositor.moc"
