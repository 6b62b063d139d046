// A long life of the built server, measured: for a while (30 minutes unless told) phones arrive,
// stream, type, vanish and come back, over Wi-Fi and through the browser's WebSocket, while the
// computer's address changes now and then (a veth pair in a network namespace of the run's
// own). Every interval it prints the server's resident memory, open descriptors, threads and the
// CPU it used per minute; at the end the slope of each over the run.
//
// Bluetooth is not among the transports: it needs the guest with its virtual controllers (the
// bluetooth-vm stage), and nothing outside the guest can dial an RFCOMM service here.

#include "BenchOutput.h"
#include "ProcessStatus.h"
#include "Protocol.h"
#include "ServerProcess.h"
#include "XvfbServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkRequest>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QWebSocket>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint16 browserPort = 8443;

// The run's own network: only loopback, and the veth pair it adds and takes away.
bool enterOwnNetwork()
{
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "no network namespace of its own (run as root): %s\n",
                     std::strerror(errno));
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (fd >= 0)
        close(fd);
    return up;
}

bool ip(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("ip"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

int randomBetween(int low, int high)
{
    return int(QRandomGenerator::global()->bounded(low, high + 1));
}

// The address the computer has now besides loopback, changed now and then: sometimes only the
// address on the same link, sometimes the whole link taken away and made again.
class AddressChanger
{
public:
    ~AddressChanger() { ip({QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("a0")}); }

    QString current() const { return m_address; }
    int changes() const { return m_changes; }

    void change()
    {
        ++m_changes;
        const QString next = QStringLiteral("10.80.%1.1").arg(m_changes % 250);
        const int how = m_changes % 4;
        if (how == 0 || m_address.isEmpty()) {
            // A new link, as when another network is joined.
            ip({QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("a0")});
            ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("a0"),
                QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                QStringLiteral("name"), QStringLiteral("a1")});
            ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("a1"),
                QStringLiteral("up")});
            ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("a0"),
                QStringLiteral("up")});
        } else if (how == 2) {
            // No network for a while, as between two.
            ip({QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("a0")});
            m_address.clear();
            return;
        } else {
            // Renumbered on the same link, as DHCP may.
            ip({QStringLiteral("addr"), QStringLiteral("flush"), QStringLiteral("dev"),
                QStringLiteral("a0")});
        }
        ip({QStringLiteral("addr"), QStringLiteral("add"), next + QStringLiteral("/24"),
            QStringLiteral("dev"), QStringLiteral("a0")});
        m_address = next;
    }

private:
    QString m_address;
    int m_changes = 0;
};

// What the phones did, for the report.
struct Tally
{
    int sessions = 0;
    // The rest were turned away (the place was held) or left before the greeting.
    int greeted = 0;
    qint64 bytesReceived = 0;
    int discoveryAnswers = 0;
};

// Where a phone dials: loopback, or the computer's other address when it has one.
QString dialAddress(const AddressChanger &addresses)
{
    const QString other = addresses.current();
    return other.isEmpty() || randomBetween(0, 1) == 0 ? QStringLiteral("127.0.0.1") : other;
}

// A phone on Wi-Fi: connects, is greeted, perhaps streams, moves and types for a while, and
// leaves: with a word, by closing, or by vanishing (a reset, nothing more); then comes back.
class WifiPhone : public QObject
{
public:
    WifiPhone(const AddressChanger &addresses, Tally &tally)
        : m_addresses(addresses), m_tally(tally)
    {
        connect(&m_socket, &QTcpSocket::connected, this, [this] {
            ++m_tally.sessions;
            m_socket.write(QByteArray(Protocol::clientHello) + '\n');
        });
        connect(&m_socket, &QTcpSocket::readyRead, this, &WifiPhone::onReadyRead);
        connect(&m_socket, &QTcpSocket::disconnected, this, &WifiPhone::comeBackLater);
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                comeBackLater();
        });
        connect(&m_action, &QTimer::timeout, this, &WifiPhone::act);
        connect(&m_leave, &QTimer::timeout, this, &WifiPhone::leave);
        connect(&m_return, &QTimer::timeout, this, &WifiPhone::arrive);
        m_leave.setSingleShot(true);
        m_return.setSingleShot(true);
    }

    // A socket still connected says so when it goes: not to a phone half torn down.
    ~WifiPhone() override { m_socket.disconnect(this); }

    void arrive()
    {
        m_return.stop();
        m_greeted = false;
        m_head.clear();
        m_socket.abort();
        m_socket.connectToHost(dialAddress(m_addresses), Protocol::defaultCommandPort);
    }

private:
    void onReadyRead()
    {
        const QByteArray bytes = m_socket.readAll();
        m_tally.bytesReceived += bytes.size();
        if (m_greeted)
            return;
        m_head += bytes.left(256);
        if (m_head.contains(Protocol::serverReady)) {
            m_greeted = true;
            ++m_tally.greeted;
            if (randomBetween(0, 2) > 0)
                m_socket.write(QByteArray(Protocol::streamStart) + '\n');
            m_action.start(randomBetween(30, 150));
            m_leave.start(randomBetween(3000, 20000));
        }
    }

    void act()
    {
        if (++m_step % 7 == 0)
            m_socket.write("TEXT:long life " + QByteArray::number(m_step) + '\n');
        else
            m_socket.write("MOUSE:" + QByteArray::number(randomBetween(-5, 5)) + ',' +
                           QByteArray::number(randomBetween(-5, 5)) + '\n');
    }

    void leave()
    {
        m_action.stop();
        switch (randomBetween(0, 2)) {
        case 0:
            m_socket.write(QByteArray(Protocol::clientDisconnect) + '\n');
            m_socket.disconnectFromHost();
            break;
        case 1:
            m_socket.disconnectFromHost();
            break;
        default:
            m_socket.abort();
            comeBackLater();
            break;
        }
    }

    void comeBackLater()
    {
        m_action.stop();
        m_leave.stop();
        if (!m_return.isActive())
            m_return.start(randomBetween(300, 3000));
    }

    const AddressChanger &m_addresses;
    Tally &m_tally;
    QTcpSocket m_socket;
    QTimer m_action;
    QTimer m_leave;
    QTimer m_return;
    QByteArray m_head;
    bool m_greeted = false;
    int m_step = 0;
};

// A phone's browser: the page's WebSocket with the pairing secret first, then the same life as
// the Wi-Fi phone.
class BrowserPhone : public QObject
{
public:
    BrowserPhone(const AddressChanger &addresses, QByteArray secret, Tally &tally)
        : m_addresses(addresses), m_secret(std::move(secret)), m_tally(tally)
    {
        connect(&m_action, &QTimer::timeout, this, &BrowserPhone::act);
        connect(&m_leave, &QTimer::timeout, this, &BrowserPhone::leave);
        connect(&m_return, &QTimer::timeout, this, &BrowserPhone::arrive);
        m_leave.setSingleShot(true);
        m_return.setSingleShot(true);
    }

    ~BrowserPhone() override
    {
        if (m_socket)
            m_socket->disconnect(this);
    }

    void arrive()
    {
        m_return.stop();
        m_greeted = false;
        const QString host = dialAddress(m_addresses);
        const QString origin = QStringLiteral("https://%1:%2").arg(host).arg(browserPort);
        m_socket = std::make_unique<QWebSocket>(origin);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_socket->setSslConfiguration(tls);
        QWebSocket *socket = m_socket.get();
        connect(socket, &QWebSocket::connected, this, [this, socket] {
            ++m_tally.sessions;
            socket->sendTextMessage(QString::fromLatin1(m_secret));
            socket->sendTextMessage(QString::fromLatin1(Protocol::clientHello));
        });
        connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            m_tally.bytesReceived += text.size();
            if (text.contains(QLatin1String(Protocol::serverReady)) && !m_greeted) {
                m_greeted = true;
                ++m_tally.greeted;
                if (randomBetween(0, 2) > 0)
                    m_socket->sendTextMessage(QString::fromLatin1(Protocol::streamStart));
                m_action.start(randomBetween(30, 150));
                m_leave.start(randomBetween(3000, 20000));
            }
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray &frame) { m_tally.bytesReceived += frame.size(); });
        connect(socket, &QWebSocket::disconnected, this, &BrowserPhone::comeBackLater);
        connect(socket, &QWebSocket::sslErrors, socket,
                [socket](const QList<QSslError> &) { socket->ignoreSslErrors(); });
        QNetworkRequest request(
            QUrl(QStringLiteral("wss://%1:%2/link").arg(host).arg(browserPort)));
        socket->open(request);
        // A connection that never opens is given up, as a browser would.
        m_leave.start(15000);
    }

private:
    void act()
    {
        if (++m_step % 7 == 0)
            m_socket->sendTextMessage(QStringLiteral("TEXT:long life %1").arg(m_step));
        else
            m_socket->sendTextMessage(
                QStringLiteral("MOUSE:%1,%2").arg(randomBetween(-5, 5)).arg(randomBetween(-5, 5)));
    }

    void leave()
    {
        m_action.stop();
        if (randomBetween(0, 1) == 0) {
            m_socket->close();
        } else {
            m_socket->abort();
            comeBackLater();
        }
    }

    void comeBackLater()
    {
        m_action.stop();
        m_leave.stop();
        if (m_socket)
            m_socket->disconnect(this);
        // Not deleted inside its own signal.
        if (m_socket)
            m_socket.release()->deleteLater();
        if (!m_return.isActive())
            m_return.start(randomBetween(300, 3000));
    }

    const AddressChanger &m_addresses;
    QByteArray m_secret;
    Tally &m_tally;
    std::unique_ptr<QWebSocket> m_socket;
    QTimer m_action;
    QTimer m_leave;
    QTimer m_return;
    bool m_greeted = false;
    int m_step = 0;
};

// One interval's figures: the mean of a reading every second (a stream that runs or not moves
// them within a minute), the lowest memory of the interval, and the CPU used over it.
struct Sample
{
    double minutes;
    double residentMiB;
    double lowestResidentMiB;
    double descriptors;
    double threads;
    double cpuSecondsPerMinute;
};

// The readings of one interval, a second apart.
struct Readings
{
    int count = 0;
    double residentMiB = 0;
    double lowestResidentMiB = 0;
    double highestResidentMiB = 0;
    double descriptors = 0;
    double highestDescriptors = 0;
    double threads = 0;
    double highestThreads = 0;

    void take(qint64 pid)
    {
        const double resident = double(ProcessStatus::residentKb(pid)) / 1024.0;
        const double fds = double(ProcessStatus::openDescriptors(pid));
        const double running = double(ProcessStatus::threadCount(pid));
        lowestResidentMiB = count == 0 ? resident : qMin(lowestResidentMiB, resident);
        highestResidentMiB = qMax(highestResidentMiB, resident);
        highestDescriptors = qMax(highestDescriptors, fds);
        highestThreads = qMax(highestThreads, running);
        residentMiB += resident;
        descriptors += fds;
        threads += running;
        ++count;
    }
};

// The least-squares slope of y over x.
double slope(const std::vector<Sample> &samples, double Sample::*y)
{
    if (samples.size() < 2)
        return 0;
    double meanX = 0;
    double meanY = 0;
    for (const Sample &s : samples) {
        meanX += s.minutes;
        meanY += s.*y;
    }
    meanX /= double(samples.size());
    meanY /= double(samples.size());
    double covariance = 0;
    double variance = 0;
    for (const Sample &s : samples) {
        covariance += (s.minutes - meanX) * (s.*y - meanY);
        variance += (s.minutes - meanX) * (s.minutes - meanX);
    }
    return variance > 0 ? covariance / variance : 0;
}

QString fileUnder(const QString &root, const QString &name)
{
    QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

} // namespace

int main(int argc, char **argv)
{
    if (!enterOwnNetwork())
        return 1;
    REMOTE_XVFB_START_IN_MAIN(1280, 720)
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The built server's long life, measured."));
    parser.addHelpOption();
    const QCommandLineOption minutesOption(QStringLiteral("minutes"),
                                           QStringLiteral("How long to run (default 30)."),
                                           QStringLiteral("N"), QStringLiteral("30"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"),
                                            QStringLiteral("Seconds between samples (default 60)."),
                                            QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption addressOption(
        QStringLiteral("address-every"),
        QStringLiteral("Seconds between address changes (default 45)."), QStringLiteral("S"),
        QStringLiteral("45"));
    const QCommandLineOption serverOption(
        QStringLiteral("server"),
        QStringLiteral("The server to run (default: this build's), such as a sanitizer build's."),
        QStringLiteral("PATH"), QStringLiteral(REMOTE_SERVER_BINARY));
    parser.addOptions({minutesOption, intervalOption, addressOption, serverOption});
    parser.process(app);
    const double minutes = parser.value(minutesOption).toDouble();
    const int intervalMs = qMax(1, parser.value(intervalOption).toInt()) * 1000;
    const int addressEveryMs = qMax(1, parser.value(addressOption).toInt()) * 1000;

    ServerProcess server(parser.value(serverOption));
    server.setQuiet(true);
    if (!server.start() || !server.waitUntilAnswering(30000)) {
        std::fprintf(stderr, "the server did not start\n%s\n", server.log().constData());
        return 1;
    }
    QElapsedTimer startWait;
    startWait.start();
    while (!server.log().contains("Browser control listening on") && startWait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    QFile secretFile(fileUnder(server.home(), QStringLiteral("pairing-secret")));
    if (!secretFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no pairing secret under %s\n", qPrintable(server.home()));
        return 1;
    }
    const QByteArray secret = secretFile.readAll().trimmed();

    AddressChanger addresses;
    Tally wifi;
    Tally browser;
    WifiPhone firstPhone(addresses, wifi);
    WifiPhone secondPhone(addresses, wifi);
    BrowserPhone browserPhone(addresses, secret, browser);
    firstPhone.arrive();
    QTimer::singleShot(1500, &secondPhone, [&] { secondPhone.arrive(); });
    browserPhone.arrive();

    QTimer addressTimer;
    QObject::connect(&addressTimer, &QTimer::timeout, [&] { addresses.change(); });
    addressTimer.start(addressEveryMs);

    // Discovery, asked now and then on each address the computer has.
    QUdpSocket discovery;
    discovery.bind(QHostAddress::AnyIPv4, 0);
    QObject::connect(&discovery, &QUdpSocket::readyRead, [&] {
        while (discovery.hasPendingDatagrams()) {
            QByteArray reply(int(discovery.pendingDatagramSize()), Qt::Uninitialized);
            discovery.readDatagram(reply.data(), reply.size());
            if (Protocol::parseDiscoveryReply(reply))
                ++wifi.discoveryAnswers;
        }
    });
    QTimer discoveryTimer;
    QObject::connect(&discoveryTimer, &QTimer::timeout, [&] {
        discovery.writeDatagram(QByteArray(Protocol::discoveryRequest), QHostAddress::LocalHost,
                                Protocol::defaultDiscoveryPort);
        if (!addresses.current().isEmpty())
            discovery.writeDatagram(QByteArray(Protocol::discoveryRequest),
                                    QHostAddress(addresses.current()),
                                    Protocol::defaultDiscoveryPort);
    });
    discoveryTimer.start(5000);

    say(QStringLiteral("Long life of the built server: %1 min, a sample every %2 s, the address "
                       "changed every %3 s; two Wi-Fi phones and one browser come and go")
            .arg(minutes)
            .arg(intervalMs / 1000)
            .arg(addressEveryMs / 1000));
    std::vector<Sample> samples;
    QElapsedTimer clock;
    clock.start();
    qint64 lastCpuMs = ProcessStatus::cpuTimeMs(server.pid());
    qint64 lastMs = 0;
    Readings readings;
    const auto sample = [&] {
        const qint64 pid = server.pid();
        const qint64 nowMs = clock.elapsed();
        const qint64 cpuMs = ProcessStatus::cpuTimeMs(pid);
        const double n = qMax(1, readings.count);
        const Sample s{double(nowMs) / 60000.0,
                       readings.residentMiB / n,
                       readings.lowestResidentMiB,
                       readings.descriptors / n,
                       readings.threads / n,
                       double(cpuMs - lastCpuMs) / 1000.0 / (double(nowMs - lastMs) / 60000.0)};
        lastCpuMs = cpuMs;
        lastMs = nowMs;
        samples.push_back(s);
        say(QStringLiteral("  %1 min: RSS %2 MiB (%3-%4), %5 descriptors (up to %6), %7 threads "
                           "(up to %8), CPU %9 s/min; Wi-Fi %10 sessions (%11 greeted), browser "
                           "%12 sessions (%13 greeted), %14 MiB received, %15 address changes, "
                           "%16 discovery answers")
                .arg(s.minutes, 5, 'f', 1)
                .arg(s.residentMiB, 0, 'f', 1)
                .arg(readings.lowestResidentMiB, 0, 'f', 1)
                .arg(readings.highestResidentMiB, 0, 'f', 1)
                .arg(s.descriptors, 0, 'f', 1)
                .arg(readings.highestDescriptors)
                .arg(s.threads, 0, 'f', 1)
                .arg(readings.highestThreads)
                .arg(s.cpuSecondsPerMinute, 0, 'f', 2)
                .arg(wifi.sessions)
                .arg(wifi.greeted)
                .arg(browser.sessions)
                .arg(browser.greeted)
                .arg(double(wifi.bytesReceived + browser.bytesReceived) / 1048576.0, 0, 'f', 0)
                .arg(addresses.changes())
                .arg(wifi.discoveryAnswers));
        readings = Readings();
    };
    QTimer readingTimer;
    QObject::connect(&readingTimer, &QTimer::timeout, [&] { readings.take(server.pid()); });
    readingTimer.start(1000);
    QTimer sampleTimer;
    QObject::connect(&sampleTimer, &QTimer::timeout, [&] {
        if (!server.isRunning()) {
            say(QStringLiteral("The server ended: %1").arg(server.exitDescription()));
            app.exit(1);
            return;
        }
        sample();
        if (clock.elapsed() >= qint64(minutes * 60000.0))
            app.exit(0);
    });
    sampleTimer.start(intervalMs);
    const int result = app.exec();

    // The first sample holds the start-up (the first certificate, the first stream's threads);
    // the slopes are taken over the rest.
    std::vector<Sample> settled(samples.size() > 2 ? samples.begin() + 1 : samples.begin(),
                                samples.end());
    say(QStringLiteral("Slopes over %1 intervals from %2 to %3 min, per 10 minutes: RSS %4 MiB "
                       "(its lowest %5 MiB), descriptors %6, threads %7, CPU %8 s/min")
            .arg(settled.size())
            .arg(settled.empty() ? 0.0 : settled.front().minutes, 0, 'f', 1)
            .arg(settled.empty() ? 0.0 : settled.back().minutes, 0, 'f', 1)
            .arg(10 * slope(settled, &Sample::residentMiB), 0, 'f', 2)
            .arg(10 * slope(settled, &Sample::lowestResidentMiB), 0, 'f', 2)
            .arg(10 * slope(settled, &Sample::descriptors), 0, 'f', 2)
            .arg(10 * slope(settled, &Sample::threads), 0, 'f', 2)
            .arg(10 * slope(settled, &Sample::cpuSecondsPerMinute), 0, 'f', 3));
    if (server.isRunning() && !server.terminate())
        say(QStringLiteral("The server did not end cleanly: %1").arg(server.exitDescription()));
    if (qEnvironmentVariableIsSet("LONGLIFE_LOG")) {
        QFile log(qEnvironmentVariable("LONGLIFE_LOG"));
        if (log.open(QIODevice::WriteOnly))
            log.write(server.log());
    }
    return result;
}
