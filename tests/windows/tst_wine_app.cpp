// The whole program built for Windows, run from its package folder under Wine on a private Xvfb
// display and driven from Linux by the built client tool as a phone would. Its effects are read
// through the Windows API by wine_probe, a small Windows program in the same Wine prefix, and
// through the X server whose screen is Wine's desktop.
//
// The windows stage of scripts/test.sh cross-builds the program first and names the build in
// REMOTE_WINDOWS_BUILD (the MinGW-w64 build folder) and REMOTE_WINDOWS_QT (the unpacked Qt for
// Windows, for the DLLs of the Windows QtTest programs), and where the Wine prefix goes in
// REMOTE_WINE_PREFIX; see tests/windows/stage.sh.

#include "ClientProcess.h"
#include "ServerProcess.h"
#include "WineDesktop.h"
#include "WinePrefix.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

#include <unistd.h>

namespace {

constexpr QSize screenSize(1920, 1080);
constexpr auto runKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The desktop as the X server has it: Wine draws every Windows window onto this screen.
QImage grabScreen()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage *image = XGetImage(display, root, 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    QImage picture;
    if (image) {
        picture = QImage(attributes.width, attributes.height, QImage::Format_RGB32);
        for (int y = 0; y < attributes.height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < attributes.width; ++x)
                line[x] = QRgb(XGetPixel(image, x, y)) | 0xff000000u;
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return picture;
}

// Text in a picture, through tesseract, enlarged first: the window's labels are small.
QString readText(const QImage &picture)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("text.png"));
    if (!picture.scaled(picture.size() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
             .save(file))
        return {};
    QProcess tesseract;
    tesseract.start(QStringLiteral("tesseract"),
                    {file, QStringLiteral("-"), QStringLiteral("--psm"), QStringLiteral("6")});
    if (!tesseract.waitForFinished(60000))
        return {};
    return QString::fromUtf8(tesseract.readAllStandardOutput()).simplified();
}

bool closeTo(QRgb actual, QRgb expected, int tolerance)
{
    return qAbs(qRed(actual) - qRed(expected)) <= tolerance &&
           qAbs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           qAbs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

QString describe(QRgb colour)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(colour)).arg(qGreen(colour)).arg(qBlue(colour));
}

// One answer to the discovery request on loopback: the responder is up, so the command port is.
// User and system CPU time of a Linux process, all its threads, in milliseconds; -1 when unread.
double processCpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The name in parentheses may hold spaces; the fields after it start with the state.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

bool answersDiscovery()
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::LocalHost, 0))
        return false;
    socket.writeDatagram(QByteArray("DISCOVER_REMOTE_SERVER"), QHostAddress::LocalHost,
                         ServerProcess::discoveryPort);
    return socket.waitForReadyRead(500);
}

} // namespace

class TestWineApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void statusWindow_bluetoothOfflineWithOneWarning();
    void discovery_namesHostAndPort_thenHandshake();
    void relativeMove_movesCursorByGainedDeltas();
    void absoluteMove_placesCursorByPlatformMapping_data();
    void absoluteMove_placesCursorByPlatformMapping();
    void largeRelativeMove_endsAtEdgeInItsDirection_data();
    void largeRelativeMove_endsAtEdgeInItsDirection();
    void text_nonAscii_reachesWindowAsWmChar();
    void stream_bothProfiles_framesShowWindowColours();
    void stream_bothProfiles_figuresBesideBareReference();
    void secondStart_showsAlreadyRunning();
    void trayActions_realWindowUnderWine();
    void powerBroadcast_reachesTheSleepWatch();
    void consoleCtrlC_quitsInOrder();
    void windowsTests_passUnderWine_data();
    void windowsTests_passUnderWine();
    void programEnd_phoneReadsFarewell_data();
    void programEnd_phoneReadsFarewell();

private:
    bool startServer();
    QByteArray serverLog();
    WinePrefix::Result probe(const QStringList &arguments, int timeoutMs = 30000)
    {
        return m_desktop->probe(arguments, timeoutMs);
    }
    QPoint cursor() { return m_desktop->cursor(); }
    bool waitForCursor(QPoint expected, int timeoutMs, QPoint *last)
    {
        return m_desktop->waitForCursor(expected, timeoutMs, last);
    }
    bool placeCursor(QPoint at) { return m_desktop->placeCursor(at); }
    std::unique_ptr<QProcess> startColourWindow(QRect *onScreen)
    {
        return m_desktop->startColourWindow(onScreen);
    }
    std::unique_ptr<ClientProcess> runClient(const QStringList &arguments);

    QString m_package;  // the folder a Windows user gets
    QString m_programs; // the Windows build's test programs
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<WinePrefix> m_wine;
    std::unique_ptr<WineDesktop> m_desktop;
    std::unique_ptr<QProcess> m_server;
    QByteArray m_serverLog;
};

void TestWineApp::initTestCase()
{
    const QString build = qEnvironmentVariable("REMOTE_WINDOWS_BUILD");
    const QString qt = qEnvironmentVariable("REMOTE_WINDOWS_QT");
    QVERIFY2(!build.isEmpty() && !qt.isEmpty(),
             "REMOTE_WINDOWS_BUILD and REMOTE_WINDOWS_QT are unset: the windows stage of "
             "scripts/test.sh builds the Windows program and sets them");
    m_package = build + QStringLiteral("/package/KelvoRemoteServer");
    m_programs = build + QStringLiteral("/tests/windows/target");
    QVERIFY2(QFile::exists(m_package + QStringLiteral("/KelvoRemoteServer.exe")),
             qPrintable(m_package));
    QVERIFY(QFile::exists(m_programs + QStringLiteral("/wine_probe.exe")));
    QVERIFY2(ServerProcess::waitForFreePorts(120000), "ports 8080/8888 stay taken");

    // A fresh prefix each run. stage.sh names its place, so that it can end what a run that
    // aborted left running there; otherwise a temporary folder.
    QString prefix = qEnvironmentVariable("REMOTE_WINE_PREFIX");
    if (prefix.isEmpty()) {
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        prefix = m_work->filePath(QStringLiteral("prefix"));
    }
    QVERIFY2(!QFile::exists(prefix), qPrintable(prefix + QStringLiteral(" exists already")));
    m_wine = std::make_unique<WinePrefix>(prefix, QStringLiteral(REMOTE_WINE64),
                                          QStringLiteral(REMOTE_WINESERVER));
    // The Windows QtTest programs load the package's DLLs and Qt's own Qt6Test.dll.
    m_wine->setDllFolders({m_package, qt + QStringLiteral("/bin")});
    m_wine->setQtVariable(QStringLiteral("QT_PLUGIN_PATH"), WinePrefix::windowsPath(m_package));
    m_wine->setQtVariable(QStringLiteral("QT_MESSAGE_PATTERN"),
                          QStringLiteral("%{type} %{category}: %{message}"));
    QVERIFY2(m_wine->initialise(180000), "the Wine prefix could not be set up");
    m_desktop =
        std::make_unique<WineDesktop>(*m_wine, m_programs + QStringLiteral("/wine_probe.exe"));

    const WinePrefix::Result screen = probe({QStringLiteral("screen")});
    QCOMPARE(QString::fromUtf8(screen.output).trimmed(), QStringLiteral("screen 1920 1080"));
    // Relative moves go through the system's pointer acceleration, as on Windows, where
    // "Enhance pointer precision" doubles a move beyond 6 px. The gain curve is checked without
    // it; the program reads the setting once, so it is set before the program starts.
    const WinePrefix::Result acceleration =
        m_wine->run({"reg", "add", "HKCU\\Control Panel\\Mouse", "/v", "MouseSpeed", "/t", "REG_SZ",
                     "/d", "0", "/f"},
                    30000);
    QVERIFY2(acceleration.exitCode == 0, qPrintable(acceleration.text()));
    QVERIFY(startServer());
}

void TestWineApp::cleanupTestCase()
{
    m_desktop.reset();
    m_wine.reset();
}

bool TestWineApp::startServer()
{
    m_serverLog.clear();
    m_server = m_wine->start({m_package + QStringLiteral("/KelvoRemoteServer.exe")});
    if (!m_server)
        return false;
    connect(m_server.get(), &QProcess::readyReadStandardError, this, [this] { serverLog(); });
    for (int i = 0; i < 120; ++i) {
        if (answersDiscovery())
            return true;
        if (m_server->state() == QProcess::NotRunning)
            break;
    }
    qWarning("the server never answered discovery; its log:\n%s", serverLog().constData());
    return false;
}

QByteArray TestWineApp::serverLog()
{
    if (m_server)
        m_serverLog += m_server->readAllStandardError();
    return m_serverLog;
}

std::unique_ptr<ClientProcess> TestWineApp::runClient(const QStringList &arguments)
{
    auto client = std::make_unique<ClientProcess>(QStringLiteral(REMOTE_CLIENT_BINARY));
    if (client->start(arguments))
        client->waitForFinished(60000);
    return client;
}

void TestWineApp::statusWindow_bluetoothOfflineWithOneWarning()
{
    const WinePrefix::Result found =
        probe({QStringLiteral("wait-window"), QStringLiteral("Kelvo Remote Server"),
               QStringLiteral("30000")});
    QVERIFY2(found.exitCode == 0, qPrintable(found.text()));
    const QStringList parts = QString::fromUtf8(found.output).trimmed().split(QLatin1Char(' '));
    QCOMPARE(parts.size(), 6);
    const QRect client(QPoint(parts[2].toInt(), parts[3].toInt()),
                       QPoint(parts[4].toInt() - 1, parts[5].toInt() - 1));
    // The browser's address is a row of its own within the fixed size.
    QCOMPARE(client.size(), QSize(360, 220));

    // Painted a moment after it is mapped.
    QTest::qWait(1000);
    const QImage screen = grabScreen();
    QCOMPARE(screen.size(), screenSize);
    const QString shot = QDir::current().filePath(QStringLiteral("wine-status-window.png"));
    QVERIFY(screen.save(shot));
    qInfo("screenshot of the status window under Wine: %s", qPrintable(shot));

    const QString text = readText(screen.copy(client));
    qInfo("the window reads: %s", qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Disconnected")), qPrintable(text));
    // Only loopback in the test's network: no address a phone could use.
    QVERIFY2(text.contains(QStringLiteral("IP: No network connection")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("MAC: Offline")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Browser: No network connection")), qPrintable(text));

    // Ours: exactly the one no-adapter warning. Qt's own under Wine (DPI awareness calls Wine
    // does not implement) come from the qt.qpa.windows category.
    const QList<QByteArray> lines = serverLog().split('\n');
    QStringList ours;
    for (const QByteArray &line : lines)
        if (line.startsWith("warning ") && !line.startsWith("warning qt."))
            ours << QString::fromUtf8(line.trimmed()); // Windows ends lines with CR LF
    QCOMPARE(ours, QStringList{"warning default: No Bluetooth adapter found or adapter is "
                               "disabled."});
}

void TestWineApp::discovery_namesHostAndPort_thenHandshake()
{
    const auto client = runClient({"--discover-address", "127.0.0.1", "--duration", "0.3"});
    QCOMPARE(client->exitCode(), 0);
    // Wine reports this machine's host name as the Windows computer's.
    QVERIFY2(client->hasLine(QStringLiteral("discovered: 127.0.0.1 SERVER_ACK:%1:8080")
                                 .arg(QHostInfo::localHostName())),
             qPrintable(client->transcript()));
    QVERIFY(client->hasLine("connected: 127.0.0.1:8080"));
    const auto hello = client->indexOf("sent: CLIENT_HELLO");
    const auto ready = client->indexOf("line: SERVER_READY");
    QVERIFY2(hello >= 0 && hello < ready, qPrintable(client->transcript()));
}

void TestWineApp::relativeMove_movesCursorByGainedDeltas()
{
    QVERIFY(placeCursor(QPoint(800, 600)));
    const auto client = runClient({"MOUSE:10,-4"});
    QCOMPARE(client->exitCode(), 0);
    // A movement of length 10.77 has a gain of 1.94: 19 and -8 after rounding.
    QPoint last;
    QVERIFY2(waitForCursor(QPoint(819, 592), 15000, &last),
             qPrintable(QStringLiteral("cursor at %1,%2").arg(last.x()).arg(last.y())));
}

void TestWineApp::absoluteMove_placesCursorByPlatformMapping_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("absoluteX"); // the fraction scaled onto 0..65535
    QTest::addColumn<int>("absoluteY");
    QTest::newRow("centre column, upper quarter") << "ABS:0.5,0.25" << 32767 << 16383;
    QTest::newRow("origin") << "ABS:0,0" << 0 << 0;
    QTest::newRow("far corner") << "ABS:1,1" << 65535 << 65535;
    QTest::newRow("beyond the screen is clamped") << "ABS:1.5,-2" << 65535 << 0;
    QTest::newRow("near the edges") << "ABS:0.1,0.9" << 6553 << 58981;
}

void TestWineApp::absoluteMove_placesCursorByPlatformMapping()
{
    QFETCH(QString, command);
    QFETCH(int, absoluteX);
    QFETCH(int, absoluteY);
    // How Windows maps its absolute range onto the primary screen.
    const QPoint expected(int(qint64(absoluteX) * screenSize.width() / 65536),
                          int(qint64(absoluteY) * screenSize.height() / 65536));
    const QPoint away(expected.x() == 300 ? 301 : 300, 300);
    QVERIFY(placeCursor(away));

    const auto client = runClient({command});
    QCOMPARE(client->exitCode(), 0);
    QPoint last;
    QVERIFY2(waitForCursor(expected, 15000, &last),
             qPrintable(QStringLiteral("cursor at %1,%2").arg(last.x()).arg(last.y())));
}

void TestWineApp::largeRelativeMove_endsAtEdgeInItsDirection_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QPoint>("expected");
    const int right = screenSize.width() - 1, bottom = screenSize.height() - 1;
    QTest::newRow("20000 right") << "MOUSE:20000,0" << QPoint(right, 540);
    QTest::newRow("20000 left") << "MOUSE:-20000,0" << QPoint(0, 540);
    QTest::newRow("20000 down") << "MOUSE:0,20000" << QPoint(960, bottom);
    QTest::newRow("20000 up") << "MOUSE:0,-20000" << QPoint(960, 0);
    QTest::newRow("int max right") << "MOUSE:2147483647,0" << QPoint(right, 540);
    QTest::newRow("int max left") << "MOUSE:-2147483647,0" << QPoint(0, 540);
    QTest::newRow("int max down") << "MOUSE:0,2147483647" << QPoint(960, bottom);
    QTest::newRow("int max up") << "MOUSE:0,-2147483647" << QPoint(960, 0);
    // Out of the 32-bit range: parsed as 0, so nothing moves.
    QTest::newRow("beyond 32 bits") << "MOUSE:99999999999,0" << QPoint(960, 540);
}

void TestWineApp::largeRelativeMove_endsAtEdgeInItsDirection()
{
    QFETCH(QString, command);
    QFETCH(QPoint, expected);
    QVERIFY(placeCursor(QPoint(960, 540)));

    const auto client = runClient({command});
    QCOMPARE(client->exitCode(), 0);
    if (expected == QPoint(960, 540)) {
        // Nothing to wait for: give a wrong move the time to show.
        QTest::qWait(1000);
        QCOMPARE(cursor(), expected);
    } else {
        QPoint last;
        QVERIFY2(waitForCursor(expected, 15000, &last),
                 qPrintable(QStringLiteral("cursor at %1,%2").arg(last.x()).arg(last.y())));
    }
}

void TestWineApp::text_nonAscii_reachesWindowAsWmChar()
{
    QRect onScreen;
    const auto window = startColourWindow(&onScreen);
    QVERIFY(window);
    const QString text = QStringLiteral("Grüße, señor – 東京 € 😀 ok");
    const auto client = runClient({QStringLiteral("TEXT:") + text});
    QCOMPARE(client->exitCode(), 0);

    QString received;
    QByteArray pending;
    const auto collect = [&] {
        WineDesktop::collectCharacters(*window, &pending, &received);
        return received;
    };
    QTRY_COMPARE_WITH_TIMEOUT(collect(), text, 20000);
    window->closeWriteChannel();
    QVERIFY(window->waitForFinished(15000));
}

void TestWineApp::stream_bothProfiles_framesShowWindowColours()
{
    QRect onScreen;
    const auto window = startColourWindow(&onScreen);
    QVERIFY(window);
    // The probe's quadrants: red, green / blue, near white.
    const QRgb colours[4] = {qRgb(220, 30, 30), qRgb(30, 200, 40), qRgb(20, 40, 210),
                             qRgb(240, 240, 240)};
    const QPoint centres[4] = {
        onScreen.topLeft() + QPoint(onScreen.width() / 4, onScreen.height() / 4),
        onScreen.topLeft() + QPoint(3 * onScreen.width() / 4, onScreen.height() / 4),
        onScreen.topLeft() + QPoint(onScreen.width() / 4, 3 * onScreen.height() / 4),
        onScreen.topLeft() + QPoint(3 * onScreen.width() / 4, 3 * onScreen.height() / 4)};

    const struct
    {
        const char *profile;
        QSize size;
    } profiles[] = {{"1", QSize(1920, 1080)}, {"0", QSize(960, 540)}};
    for (const auto &p : profiles) {
        QTemporaryDir frames;
        const auto client = runClient(
            {"--profile", p.profile, "--stream", "--frames", "3", "--save-frames", frames.path()});
        QCOMPARE(client->exitCode(), 0);
        QCOMPARE(client->frames(), 3);
        QCOMPARE(client->badFrames(), 0);
        for (const QSize &size : client->frameSizes())
            QCOMPARE(size, p.size);
        const QImage frame(frames.filePath(QStringLiteral("frame-000003.jpg")));
        QCOMPARE(frame.size(), p.size);
        const double scale = double(p.size.width()) / screenSize.width();
        for (int i = 0; i < 4; ++i) {
            const QPoint at(int(centres[i].x() * scale), int(centres[i].y() * scale));
            const QRgb pixel = frame.pixel(at);
            QVERIFY2(closeTo(pixel, colours[i], 24),
                     qPrintable(QStringLiteral("profile %1, pixel at %2,%3 is %4, expected %5")
                                    .arg(QLatin1String(p.profile))
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(describe(pixel), describe(colours[i]))));
        }
    }
    window->closeWriteChannel();
    QVERIFY(window->waitForFinished(15000));
}

// Figures rather than limits, in wine-stream-figures.txt, which the windows stage prints: the
// program's frames per second, time and CPU per frame streaming each profile to the client
// tool, beside a bare GDI grab and the same JPEG encoder on one thread in the same prefix.
// The Windows process is the Wine process the server was started as, so /proc has its CPU.
void TestWineApp::stream_bothProfiles_figuresBesideBareReference()
{
    QStringList figures;
    const qint64 server = m_server->processId();
    QVERIFY(server > 0);
    const struct
    {
        const char *profile;
        QSize size;
    } profiles[] = {{"1", QSize(1920, 1080)}, {"0", QSize(960, 540)}};
    const int frames = 45;
    for (const auto &p : profiles) {
        const double cpuBefore = processCpuMs(server);
        QVERIFY(cpuBefore >= 0);
        const auto client =
            runClient({"--profile", p.profile, "--stream", "--frames", QString::number(frames)});
        const double cpu = processCpuMs(server) - cpuBefore;
        QCOMPARE(client->exitCode(), 0);
        QCOMPARE(client->frames(), frames);
        QCOMPARE(client->badFrames(), 0);
        for (const QSize &size : client->frameSizes())
            QCOMPARE(size, p.size);
        // "stats: N frames, B frame bytes, R bytes received in S s, F frames/s, ..."
        static const QRegularExpression stats(
            QStringLiteral("^stats: (\\d+) frames, (\\d+) frame bytes, \\d+ bytes received in "
                           "([0-9.]+) s, ([0-9.]+) frames/s"));
        QRegularExpressionMatch match;
        for (const QString &line : client->lines()) {
            if (const QRegularExpressionMatch m = stats.match(line); m.hasMatch())
                match = m;
        }
        QVERIFY2(match.hasMatch(), qPrintable(client->transcript()));
        const double seconds = match.captured(3).toDouble();
        QVERIFY(seconds > 0);
        figures << QStringLiteral("program   %1x%2 profile %3: %4 ms/frame, %5 CPU ms/frame, %6 "
                                  "frames/s, %7 bytes/frame")
                       .arg(p.size.width())
                       .arg(p.size.height())
                       .arg(QLatin1String(p.profile))
                       .arg(seconds * 1000.0 / frames, 6, 'f', 2)
                       .arg(cpu / frames, 6, 'f', 2)
                       .arg(match.captured(4))
                       .arg(match.captured(2).toLongLong() / frames);
    }
    const WinePrefix::Result reference =
        m_wine->run({m_programs + QStringLiteral("/gdi_jpeg_reference.exe"), "20"}, 120000);
    QVERIFY2(reference.exitCode == 0, qPrintable(reference.text()));
    const QStringList lines =
        QString::fromUtf8(reference.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    for (const QString &line : lines)
        figures << line.trimmed(); // Windows ends lines with CR LF
    QFile out(QDir::current().filePath(QStringLiteral("wine-stream-figures.txt")));
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(figures.join(QLatin1Char('\n')).toUtf8() + '\n');
    qInfo("%s", qPrintable(figures.join(QLatin1Char('\n'))));
}

void TestWineApp::secondStart_showsAlreadyRunning()
{
    auto second = m_wine->start({m_package + QStringLiteral("/KelvoRemoteServer.exe")});
    QVERIFY(second);
    const WinePrefix::Result closed =
        probe({QStringLiteral("close-window"), QStringLiteral("Already Running"),
               QStringLiteral("30000")},
              60000);
    QVERIFY2(closed.exitCode == 0, qPrintable(closed.text()));
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    // The first one still serves.
    QVERIFY(m_server->state() == QProcess::Running);
    QVERIFY(answersDiscovery());
}

void TestWineApp::trayActions_realWindowUnderWine()
{
    const auto runValue = [this] {
        const WinePrefix::Result query = m_wine->run(
            {QStringLiteral("reg"), QStringLiteral("query"), QString::fromLatin1(runKey),
             QStringLiteral("/v"), QStringLiteral("KelvoRemoteServer")},
            30000);
        static const QRegularExpression value(
            QStringLiteral("KelvoRemoteServer\\s+REG_SZ\\s+(.*)"));
        const QRegularExpressionMatch match = value.match(QString::fromUtf8(query.output));
        return match.hasMatch() ? match.captured(1).trimmed() : QString();
    };
    const auto runTest = [this](const QString &function) {
        const auto once = [&] {
            return m_wine->run({m_programs + QStringLiteral("/tst_wine_tray.exe"), function},
                               120000);
        };
        WinePrefix::Result result = once();
        if (result.output.isEmpty() && result.errors.isEmpty()) {
            // Not a word, not even QtTest's first line nor a crash report from Wine: the program
            // never got going (seen once in a CI run). That is no verdict on the tray.
            qWarning("%s: no output at all (finished %d, exit code %d); run again",
                     qPrintable(function), int(result.finished), result.exitCode);
            result = once();
        }
        const bool passed = result.exitCode == 0 &&
                            result.text().contains(QStringLiteral("Totals: 3 passed, 0 failed"));
        if (!passed)
            qWarning("%s: finished %d, exit code %d:\n%s", qPrintable(function),
                     int(result.finished), result.exitCode, qPrintable(result.text()));
        return passed;
    };
    QVERIFY(runValue().isEmpty());

    QVERIFY(runTest(QStringLiteral("startWithWindows_on_writesRunValue")));
    const QString program =
        WinePrefix::windowsPath(m_programs + QStringLiteral("/tst_wine_tray.exe"));
    QCOMPARE(runValue(), QStringLiteral("\"%1\" --minimized").arg(program));

    QVERIFY(runTest(QStringLiteral("startWithWindows_off_removesRunValue")));
    QCOMPARE(runValue(), QString());

    QVERIFY(runTest(QStringLiteral("quit_phoneReadsFarewell")));
}

void TestWineApp::powerBroadcast_reachesTheSleepWatch()
{
    const WinePrefix::Result result =
        m_wine->run({m_programs + QStringLiteral("/tst_wine_system.exe")}, 120000);
    QVERIFY2(result.exitCode == 0 &&
                 result.text().contains(QStringLiteral("Totals: 5 passed, 0 failed")),
             qPrintable(result.text()));
}

void TestWineApp::consoleCtrlC_quitsInOrder()
{
    const WinePrefix::Result result =
        m_wine->run({m_programs + QStringLiteral("/tst_wine_quitonsignals.exe")}, 120000);
    QVERIFY2(result.exitCode == 0 &&
                 result.text().contains(QStringLiteral("Totals: 3 passed, 0 failed")),
             qPrintable(result.text()));
}

void TestWineApp::windowsTests_passUnderWine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("totals");
    // The Bluetooth transport on its Winsock listener, over loopback TCP.
    QTest::newRow("bluetooth") << "tst_wine_bluetooth"
                               << "Totals: 11 passed, 0 failed";
    // The browser's certificate (libcrypto) and QR code (libqrencode): the Linux tests.
    QTest::newRow("certificate") << "tst_wine_tlsidentity"
                                 << "Totals: 27 passed, 0 failed";
    QTest::newRow("QR code") << "tst_wine_qrcode"
                             << "Totals: 15 passed, 0 failed";
}

void TestWineApp::windowsTests_passUnderWine()
{
    QFETCH(QString, program);
    QFETCH(QString, totals);
    const WinePrefix::Result result =
        m_wine->run({m_programs + QLatin1Char('/') + program + QStringLiteral(".exe")}, 120000);
    QVERIFY2(result.exitCode == 0 && result.text().contains(totals), qPrintable(result.text()));
}

void TestWineApp::programEnd_phoneReadsFarewell_data()
{
    QTest::addColumn<QStringList>("ending");
    // taskkill without /F posts WM_CLOSE to the program's top-level windows; Qt's tray window
    // turns it into an orderly quit.
    QTest::newRow("taskkill") << QStringList{"taskkill", "/im", "KelvoRemoteServer.exe"};
    // Log-off or shutdown: WM_QUERYENDSESSION and WM_ENDSESSION to every top-level window.
    QTest::newRow("end of the session") << QStringList{"wineboot", "--end-session"};
}

void TestWineApp::programEnd_phoneReadsFarewell()
{
    QFETCH(QStringList, ending);
    if (m_server->state() == QProcess::NotRunning)
        QVERIFY(startServer());

    ClientProcess client(QStringLiteral(REMOTE_CLIENT_BINARY));
    QVERIFY(client.start({"--until-closed"}));
    QTRY_VERIFY_WITH_TIMEOUT(client.hasLine("handshake: SERVER_READY"), 15000);

    const WinePrefix::Result result = m_wine->run(ending, 60000);
    QVERIFY2(result.finished, qPrintable(result.text()));
    QVERIFY(client.waitForFinished(30000));
    QCOMPARE(client.exitCode(), 0);
    const auto farewell = client.indexOf("line: SERVER_DISCONNECT");
    const auto closed = client.indexOf("closed: the server closed the connection");
    QVERIFY2(farewell >= 0 && farewell < closed, qPrintable(client.transcript()));

    QVERIFY(m_server->waitForFinished(30000));
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->exitCode(), 0);
}

REMOTE_XVFB_TEST_MAIN(TestWineApp, 1920, 1080)
#include "tst_wine_app.moc"
