// The built server on a real Wayland desktop: headless mutter with PipeWire, started by
// run-session.sh together with a portal of the tests' own that hands sessions to mutter. A
// full-screen probe window reports what reaches the desktop; the built client tool drives the
// server as a phone does and reads the stream.

#include "ClientProcess.h"
#include "ServerProcess.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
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
// Moves through the server, and as many straight to mutter, for each latency figure: enough
// that the 99th percentile is not just the slowest move.
constexpr int movesEach = 500;

double percentile(QList<double> values, double fraction)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(fraction * values.size())));
}

} // namespace

class TestE2eWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void pointer_absoluteMove_reachesWindow_data();
    void pointer_absoluteMove_reachesWindow();
    void pointer_relativeMove_movesByDelta();
    void buttons_click_reachesWindow_data();
    void buttons_click_reachesWindow();
    void wheel_notches_reachWindow_data();
    void wheel_notches_reachWindow();
    void keys_namedAndCombos_reachWindow_data();
    void keys_namedAndCombos_reachWindow();
    void text_typed_reachesWindow();
    void text_anyCharacter_reachesWindowInOrder_data();
    void text_anyCharacter_reachesWindowInOrder();
    void text_pastedOverUsersText_clipboardBroughtBack();
    void stream_profiles_framesShowWindow_data();
    void stream_profiles_framesShowWindow();
    void latency_absoluteMoves_lineToWindow_data();
    void latency_absoluteMoves_lineToWindow();
    void quit_closesPortalSession();
    void compositorEndsSession_linksStayUpInputStops();

private:
    bool startServerAndClient();
    void stopServerAndClient();
    void readProbe();
    // Waits for a probe line, among those after `from`, that starts with `prefix`; its index,
    // or -1.
    qsizetype waitForProbeLine(const QString &prefix, qsizetype from, int timeoutMs = 5000);
    QStringList probeLinesSince(qsizetype from) const { return probeLines.mid(from); }
    // A command line for the client tool, handed over at once: the waits that follow block on
    // the probe alone.
    void send(const QString &line);
    int portalSessionCount();
    // A command for the probe, and its "done" line.
    bool probeCommand(const QString &command);
    // Starts or stops the probe's animation, so the compositor has a changing screen or a
    // still one.
    bool setAnimation(bool on);
    // Frames a second that mutter delivers to a consumer of our own that only counts them,
    // over a window as long as the server's; -1 when it failed.
    double referenceFramesPerSecond();
    // Starts the client that moves the pointer straight through mutter's remote-desktop
    // session.
    bool startDirectInput();
    // Ends it, and with it its session in mutter.
    void stopDirectInput();

    QProcess probe;
    QByteArray probePartial;
    QStringList probeLines;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<ClientProcess> client;
    QTemporaryDir frames;
    QProcess directInput;
};

void TestE2eWayland::initTestCase()
{
    QVERIFY2(qEnvironmentVariable("WAYLAND_DISPLAY").startsWith(QLatin1Char('/')),
             "run this test through run-session.sh, which names the compositor's socket");
    QVERIFY(frames.isValid());
    QVERIFY2(ServerProcess::waitForFreePorts(120000), "ports 8080/8888 stay taken");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&probe, &QProcess::readyReadStandardOutput, this, &TestE2eWayland::readProbe);
    probe.start(QStringLiteral(REMOTE_PROBE_BINARY));
    QVERIFY(probe.waitForStarted(10000));
    QVERIFY2(waitForProbeLine(QStringLiteral("ready 1920 1080"), 0, 30000) >= 0,
             "the probe window did not fill the screen");
    QVERIFY(startServerAndClient());

    // Headless mutter adds the session's virtual keyboard to the seat only with its first key,
    // which therefore reaches no window, and the pointer's first entry into the window has
    // come out a few pixels off its place. One key and one move before the tests proper, then,
    // whose arrival is only reported.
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

bool TestE2eWayland::startServerAndClient()
{
    server = std::make_unique<ServerProcess>(QStringLiteral(REMOTE_SERVER_BINARY));
    // Its log is shown where a test fails (cleanup()), not line by line.
    server->setQuiet(true);
    server->setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    server->setEnvironment(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    server->setEnvironment(QStringLiteral("WAYLAND_DISPLAY"),
                           qEnvironmentVariable("WAYLAND_DISPLAY"));
    server->setEnvironment(QStringLiteral("DISPLAY"), QString());
    if (!server->start() || !server->waitUntilAnswering(30000))
        return false;
    if (!QTest::qWaitFor(
            [&] {
                return server->log().contains("Desktop portal: remote desktop session started");
            },
            30000))
        return false;
    client = std::make_unique<ClientProcess>(QStringLiteral(REMOTE_CLIENT_BINARY));
    if (!client->start({"--stdin", "--frames", "1", "--save-frames", frames.path()}))
        return false;
    return QTest::qWaitFor([&] { return client->hasLine("handshake: SERVER_READY"); }, 15000);
}

void TestE2eWayland::stopServerAndClient()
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

void TestE2eWayland::cleanup()
{
    if (QTest::currentTestFailed() && server)
        qInfo("server log so far:\n%s", server->log().constData());
}

void TestE2eWayland::cleanupTestCase()
{
    stopDirectInput();
    stopServerAndClient();
    probe.terminate();
    if (!probe.waitForFinished(5000))
        probe.kill();
}

void TestE2eWayland::readProbe()
{
    probePartial += probe.readAllStandardOutput();
    qsizetype end;
    while ((end = probePartial.indexOf('\n')) >= 0) {
        probeLines << QString::fromUtf8(probePartial.left(end));
        probePartial.remove(0, end + 1);
    }
}

qsizetype TestE2eWayland::waitForProbeLine(const QString &prefix, qsizetype from, int timeoutMs)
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
        // Blocks on the probe alone, so the line is seen as soon as it is written.
        probe.waitForReadyRead(left);
        readProbe();
    }
}

void TestE2eWayland::send(const QString &line)
{
    client->send(line);
    QVERIFY(client->flush());
}

bool TestE2eWayland::probeCommand(const QString &command)
{
    const qsizetype mark = probeLines.size();
    probe.write(command.toUtf8() + '\n');
    return probe.waitForBytesWritten(5000) &&
           waitForProbeLine(QStringLiteral("done ") + command, mark) >= 0;
}

bool TestE2eWayland::setAnimation(bool on)
{
    return probeCommand(on ? QStringLiteral("animate on") : QStringLiteral("animate off"));
}

double TestE2eWayland::referenceFramesPerSecond()
{
    QProcess reference;
    reference.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reference.start(QStringLiteral(REMOTE_REFERENCE_BINARY),
                    {QStringLiteral("frames"), QString::number(measuringMs / 1000.0)});
    if (!reference.waitForFinished(30000) || reference.exitCode() != 0)
        return -1;
    // "frames N seconds S fps F"
    const QStringList words = QString::fromUtf8(reference.readAllStandardOutput()).split(' ');
    return words.size() == 6 ? words.at(5).toDouble() : -1;
}

bool TestE2eWayland::startDirectInput()
{
    if (directInput.state() == QProcess::Running)
        return true;
    directInput.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    directInput.start(QStringLiteral(REMOTE_REFERENCE_BINARY), {QStringLiteral("input")});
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

void TestE2eWayland::stopDirectInput()
{
    if (directInput.state() != QProcess::Running)
        return;
    directInput.closeWriteChannel();
    if (!directInput.waitForFinished(5000))
        directInput.kill();
}

int TestE2eWayland::portalSessionCount()
{
    QDBusInterface control(QStringLiteral("org.freedesktop.portal.Desktop"),
                           QStringLiteral("/org/kelvo/TestPortalControl"),
                           QStringLiteral("org.kelvo.TestPortalControl"));
    const QDBusReply<int> count = control.call(QStringLiteral("SessionCount"));
    return count.isValid() ? count.value() : -1;
}

void TestE2eWayland::pointer_absoluteMove_reachesWindow_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QPoint>("position");
    // As on X11: the fraction times 65535, truncated, then times the size over 65536.
    QTest::newRow("quarter, half") << "ABS:0.25,0.5" << QPoint(479, 539);
    QTest::newRow("three quarters, quarter") << "ABS:0.75,0.25" << QPoint(1439, 269);
    QTest::newRow("origin") << "ABS:0,0" << QPoint(0, 0);
    QTest::newRow("far corner") << "ABS:1.0,1.0" << QPoint(1919, 1079);
}

void TestE2eWayland::pointer_absoluteMove_reachesWindow()
{
    QFETCH(QString, line);
    QFETCH(QPoint, position);
    const qsizetype mark = probeLines.size();
    send(line);
    const QString expected = QStringLiteral("motion %1 %2").arg(position.x()).arg(position.y());
    QVERIFY2(waitForProbeLine(expected, mark) >= 0,
             qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
}

void TestE2eWayland::pointer_relativeMove_movesByDelta()
{
    send(QStringLiteral("ABS:0.5,0.5"));
    QVERIFY(waitForProbeLine(QStringLiteral("motion 959 539"), 0) >= 0);
    const qsizetype mark = probeLines.size();
    // Short moves keep a gain of 1: the pointer moves by exactly the deltas.
    send(QStringLiteral("MOUSE:1,0"));
    QVERIFY2(waitForProbeLine(QStringLiteral("motion 960 539"), mark) >= 0,
             qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
    send(QStringLiteral("DX:0,DY:-2"));
    QVERIFY2(waitForProbeLine(QStringLiteral("motion 960 537"), mark) >= 0,
             qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
}

void TestE2eWayland::buttons_click_reachesWindow_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("button"); // Qt::MouseButton
    QTest::newRow("left") << "BTN:LEFT" << int(Qt::LeftButton);
    QTest::newRow("right") << "BTN:RIGHT" << int(Qt::RightButton);
    QTest::newRow("middle") << "BTN:MIDDLE" << int(Qt::MiddleButton);
}

void TestE2eWayland::buttons_click_reachesWindow()
{
    QFETCH(QString, line);
    QFETCH(int, button);
    const qsizetype mark = probeLines.size();
    send(line);
    const qsizetype press = waitForProbeLine(QStringLiteral("press %1").arg(button), mark);
    QVERIFY2(press >= 0, qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
    QVERIFY(waitForProbeLine(QStringLiteral("release %1").arg(button), press) > press);
}

void TestE2eWayland::wheel_notches_reachWindow_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("events");
    // Qt's angle deltas: positive y turns away from the user (up), positive x to the left.
    QTest::newRow("one notch up") << "SCROLL:120" << QStringList{"wheel 0 120"};
    QTest::newRow("two notches down")
        << "SCROLL:-240" << QStringList{"wheel 0 -120", "wheel 0 -120"};
    QTest::newRow("one notch right") << "HSCROLL:120" << QStringList{"wheel -120 0"};
    QTest::newRow("one notch left") << "HSCROLL:-120" << QStringList{"wheel 120 0"};
}

void TestE2eWayland::wheel_notches_reachWindow()
{
    QFETCH(QString, line);
    QFETCH(QStringList, events);
    const qsizetype mark = probeLines.size();
    send(line);
    qsizetype from = mark;
    for (const QString &event : std::as_const(events)) {
        const qsizetype found = waitForProbeLine(event, from);
        QVERIFY2(found >= 0, qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
        from = found + 1;
    }
    // No more wheel events than notches.
    QTest::qWait(200);
    readProbe();
    QCOMPARE(probeLinesSince(mark).filter(QRegularExpression("^wheel ")).size(), events.size());
}

void TestE2eWayland::keys_namedAndCombos_reachWindow_data()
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

void TestE2eWayland::keys_namedAndCombos_reachWindow()
{
    QFETCH(QString, line);
    QFETCH(QString, event);
    const qsizetype mark = probeLines.size();
    send(line);
    QVERIFY2(waitForProbeLine(event, mark) >= 0,
             qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
}

void TestE2eWayland::text_typed_reachesWindow()
{
    const QString text = QStringLiteral("Hello, World 42!");
    const qsizetype mark = probeLines.size();
    send(QStringLiteral("TEXT:") + text);
    QString typed;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            readProbe();
            typed.clear();
            for (const QString &line : probeLinesSince(mark)) {
                const QStringList words = line.split(QLatin1Char(' '));
                if (words.size() == 4 && words.at(0) == QLatin1String("key") && words.at(3) != "-")
                    typed += QChar(words.at(3).toUInt(nullptr, 16));
            }
            return typed == text;
        }(),
        10000);
}

void TestE2eWayland::text_anyCharacter_reachesWindowInOrder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pastes"); // pieces through the clipboard

    // Headless mutter's layout is the US one: ASCII has keys, the rest is pasted.
    QString ideographs;
    for (char16_t unit = 0x4E00; ideographs.size() < 60; unit += 7)
        ideographs.append(QChar(unit));
    QTest::newRow("ASCII") << QStringLiteral("Hello, World 42! (a+b)*c=[d]; ~`@#$%^&_-|\\/?<>\"'")
                           << 0;
    QTest::newRow("accented Latin")
        << QStringLiteral("\u00e0\u00e9\u00ee\u00f5\u00fc\u00e7\u00f1\u0151\u0159") << 1;
    QTest::newRow("60 CJK ideographs") << ideographs << 1;
    QTest::newRow("emoji") << QString::fromUcs4(U"\U0001F600\U0001F680\U0001F44D") << 1;
    QTest::newRow("a character of no layout (Egyptian hieroglyph)")
        << QString::fromUcs4(U"\U00013000") << 1;
    QTest::newRow("mixed, in its order")
        << (QStringLiteral("Caf\u00e9 \u65e5\u672c x") + QString::fromUcs4(U"\U0001F600") +
            QStringLiteral("y."))
        << 3;
}

void TestE2eWayland::text_anyCharacter_reachesWindowInOrder()
{
    QFETCH(QString, text);
    QFETCH(int, pastes);
    const qsizetype mark = probeLines.size();
    send(QStringLiteral("TEXT:") + text);
    // What reached the window, in its order: the text of each key, and each paste.
    QString reached;
    int keys = 0;
    int pasted = 0;
    int pieces = 0;
    const auto collect = [&] {
        readProbe();
        reached.clear();
        keys = pasted = pieces = 0;
        for (const QString &line : probeLinesSince(mark)) {
            const QStringList words = line.split(QLatin1Char(' '));
            const bool key = words.size() == 4 && words.at(0) == QLatin1String("key");
            const bool paste = words.size() == 2 && words.at(0) == QLatin1String("paste");
            if ((!key && !paste) || words.last() == QLatin1String("-"))
                continue;
            QString piece;
            for (const QString &codePoint : words.last().split(QLatin1Char(','))) {
                const char32_t value = codePoint.toUInt(nullptr, 16);
                piece += QString::fromUcs4(&value, 1);
            }
            reached += piece;
            if (key) {
                ++keys;
            } else {
                ++pieces;
                pasted += int(piece.toUcs4().size());
            }
        }
        return reached.size() >= text.size();
    };
    static_cast<void>(QTest::qWaitFor(collect, 15000)); // compared below, whatever came
    // Anything more would be a paste or a key too many.
    QTest::qWait(300);
    collect();
    const int characters = int(text.toUcs4().size());
    qInfo("text table | %-48s | %3d characters sent | %3d reached as keys, %3d pasted in %d "
          "piece(s) | %s",
          QTest::currentDataTag(), characters, keys, pasted, pieces,
          reached == text ? "all, in order" : qPrintable(QStringLiteral("DIFFERENT: ") + reached));
    QCOMPARE(reached, text);
    QCOMPARE(pieces, pastes);
    QCOMPARE(keys + pasted, characters);
    // The text may be a password: the server's log never shows it.
    if (pastes > 0)
        QVERIFY(!server->log().contains(text.toUtf8()));
}

void TestE2eWayland::text_pastedOverUsersText_clipboardBroughtBack()
{
    // The user has copied something in a program of the desktop.
    const QString users = QStringLiteral("copied by the user \u00fc");
    QStringList hex;
    for (const char32_t codePoint : users.toUcs4())
        hex << QString::number(quint32(codePoint), 16);
    QVERIFY(probeCommand(QStringLiteral("copy ") + hex.join(QLatin1Char(','))));
    // Its owner is announced to the session asynchronously; the first paste reads it.
    QTest::qWait(200);

    const qsizetype mark = probeLines.size();
    send(QStringLiteral("TEXT:\u00e9"));
    QVERIFY2(waitForProbeLine(QStringLiteral("paste e9"), mark) >= 0,
             qPrintable(probeLinesSince(mark).join(QLatin1Char('\n'))));
    // The user's text is on the clipboard again, read from the session now.
    QString reached;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const qsizetype asked = probeLines.size();
            if (!probeCommand(QStringLiteral("clipboard")))
                return false;
            const qsizetype line = waitForProbeLine(QStringLiteral("clipboard "), asked);
            reached = line >= 0 ? probeLines.at(line).mid(10) : QString();
            return reached == hex.join(QLatin1Char(','));
        }(),
        5000);
    qInfo("text table | %-48s | the user's clipboard text is back after the paste",
          "pasted over the user's copied text");
}

void TestE2eWayland::stream_profiles_framesShowWindow_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("animated");
    QTest::newRow("high, changing screen") << 1 << QSize(1920, 1080) << true;
    QTest::newRow("low, changing screen") << 0 << QSize(960, 540) << true;
    QTest::newRow("high, still screen") << 1 << QSize(1920, 1080) << false;
    QTest::newRow("low, still screen") << 0 << QSize(960, 540) << false;
}

void TestE2eWayland::stream_profiles_framesShowWindow()
{
    QFETCH(int, profile);
    QFETCH(QSize, size);
    QFETCH(bool, animated);
    QVERIFY(setAnimation(animated));
    // What mutter delivers to a consumer that only counts, on the same screen, with the server
    // not streaming so that the two do not share the compositor's time; on a changing screen
    // before and after the server's window, as the compositor's own rate wanders by a tenth
    // from one second to the next.
    const double referenceBefore = animated ? referenceFramesPerSecond() : 0.0;
    QVERIFY2(referenceBefore >= 0, "the counting consumer got no stream");
    const int before = client->frames();
    send(QStringLiteral("SCREEN:%1").arg(profile));
    send(QStringLiteral("STREAM:START"));
    // Frames of an earlier stream may still be on their way: this one's begin with the first
    // frame of its size.
    QTRY_VERIFY_WITH_TIMEOUT(client->frameSizes().mid(before).contains(size), 30000);
    const int first = before + int(client->frameSizes().mid(before).indexOf(size));
    // A measuring window, not a wait for an event.
    const int start = client->frames();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(measuringMs);
    const int received = client->frames() - start;
    const double fps = received * 1000.0 / double(clock.elapsed());
    send(QStringLiteral("STREAM:STOP"));
    const double referenceAfter = referenceFramesPerSecond();
    QVERIFY2(referenceAfter >= 0, "the counting consumer got no stream");
    const double reference = animated ? (referenceBefore + referenceAfter) / 2 : referenceAfter;
    QVERIFY(setAnimation(false));
    // The profile takes no more than its rate, however many the desktop delivers.
    const double takes = std::min(reference, profile ? 60.0 : 30.0);
    qInfo("stream at the %s profile (%dx%d), %s screen, from headless mutter: %.1f frames/s; "
          "a consumer that only counts: %.1f frames/s (%s), ratio %.2f; at most the profile's "
          "rate of that: %.1f, ratio %.2f",
          profile ? "high" : "low", size.width(), size.height(),
          animated ? "a changing" : "a still", fps, reference,
          animated ? qPrintable(QStringLiteral("%1 before, %2 after")
                                    .arg(referenceBefore, 0, 'f', 1)
                                    .arg(referenceAfter, 0, 'f', 1))
                   : "after",
          reference > 0 ? fps / reference : 0.0, takes, takes > 0 ? fps / takes : 0.0);
    QVERIFY2(received > 0, "no frames while streaming");
    QCOMPARE(client->badFrames(), 0);
    const QList<QSize> sizes = client->frameSizes().mid(first);
    QCOMPARE(sizes.count(size), sizes.size());

    // frame-N.jpg is the tool's N-th frame, counted from 1.
    const QImage frame(framePath(frames.path(), int(client->frameSizes().size())), "JPG");
    QCOMPARE(frame.size(), size);
    const int w = size.width();
    const int h = size.height();
    const QPoint samples[4] = {
        {w / 8, h / 8}, {7 * w / 8, h / 8}, {w / 8, 7 * h / 8}, {7 * w / 8, 7 * h / 8}};
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(near(frame.pixelColor(samples[i]), quadrantColours[i]),
                 qPrintable(QStringLiteral("quadrant %1 is %2")
                                .arg(i)
                                .arg(frame.pixelColor(samples[i]).name())));
    }
}

void TestE2eWayland::latency_absoluteMoves_lineToWindow_data()
{
    QTest::addColumn<bool>("animated");
    QTest::addColumn<bool>("streaming"); // the server streams the screen at the high profile
    QTest::newRow("still screen") << false << false;
    QTest::newRow("changing screen") << true << false;
    QTest::newRow("changing screen, streaming") << true << true;
}

void TestE2eWayland::latency_absoluteMoves_lineToWindow()
{
    QFETCH(bool, animated);
    QFETCH(bool, streaming);
    QVERIFY(setAnimation(animated));
    if (streaming) {
        const int before = client->frames();
        send(QStringLiteral("SCREEN:1"));
        send(QStringLiteral("STREAM:START"));
        QTRY_VERIFY_WITH_TIMEOUT(client->frames() > before + 10, 10000);
    }
    // From the line's write into the client tool to the probe window's motion event: the tool,
    // the link, the server, the portal, mutter and the window's event delivery together. Beside
    // each, the same kind of move from a line into a client that hands it straight to mutter's
    // remote-desktop session, to the same window: the two take turns, so that whatever the
    // desktop does meanwhile falls on both alike. Ours go to one place, the direct ones to
    // another, so that every move moves the pointer.
    QVERIFY2(startDirectInput(), "the direct client's session did not start");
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
    if (streaming)
        send(QStringLiteral("STREAM:STOP"));
    QVERIFY(setAnimation(false));
    qInfo("input latency, line to the window's motion event, %s screen%s: p50 %.2f ms, p99 %.2f "
          "ms, max %.2f ms (%lld moves); straight to mutter: p50 %.2f ms, p99 %.2f ms, max "
          "%.2f ms; p99 ours minus direct %.2f ms",
          animated ? "changing" : "still", streaming ? " while streaming" : "",
          percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0),
          qlonglong(latencies.size()), percentile(direct, 0.5), percentile(direct, 0.99),
          percentile(direct, 1.0), percentile(latencies, 0.99) - percentile(direct, 0.99));
}

void TestE2eWayland::quit_closesPortalSession()
{
    QCOMPARE(portalSessionCount(), 1);
    stopServerAndClient();
    QCOMPARE(portalSessionCount(), 0);
    // A new server for what follows; it asks the portal again.
    QVERIFY(startServerAndClient());
    QCOMPARE(portalSessionCount(), 1);
}

void TestE2eWayland::compositorEndsSession_linksStayUpInputStops()
{
    QDBusInterface control(QStringLiteral("org.freedesktop.portal.Desktop"),
                           QStringLiteral("/org/kelvo/TestPortalControl"),
                           QStringLiteral("org.kelvo.TestPortalControl"));
    const QDBusMessage stopped = control.call(QStringLiteral("StopSessionsInCompositor"));
    QVERIFY2(stopped.type() != QDBusMessage::ErrorMessage, qPrintable(stopped.errorMessage()));
    QTRY_VERIFY_WITH_TIMEOUT(
        server->log().contains("Desktop portal session ended: the desktop closed the remote "
                               "desktop session - remote input and the screen stream stop; the "
                               "phone links stay up"),
        10000);
    QVERIFY(server->isRunning());

    // The phone's link still works.
    send(QStringLiteral("CLIENT_HELLO"));
    QTRY_COMPARE_WITH_TIMEOUT(client->lines().count(QStringLiteral("line: SERVER_READY")), 1,
                              10000);
    // Input goes nowhere now, and the log says why.
    const qsizetype mark = probeLines.size();
    send(QStringLiteral("ABS:0.1,0.1"));
    QTRY_VERIFY_WITH_TIMEOUT(
        server->log().contains(
            "Remote input dropped: the desktop closed the remote desktop session"),
        10000);
    QCOMPARE(waitForProbeLine(QStringLiteral("motion"), mark, 1000), -1);
    // And there is no picture to stream.
    const int before = client->frames();
    send(QStringLiteral("STREAM:START"));
    QTest::qWait(1000);
    QCOMPARE(client->frames(), before);
}

QTEST_GUILESS_MAIN(TestE2eWayland)
#include "tst_e2e_wayland.moc"
