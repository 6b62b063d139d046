#include "ClientRunner.h"

#include "RemoteSession.h"
#include "RfcommLink.h"
#include "StdinLineReader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace {

// The client stops taking bytes from the kernel once this much is waiting unread, so a paused
// client really stops reading and the server sees its data pile up.
constexpr qint64 socketReadBufferBytes = 256 * 1024;

} // namespace

void ClientRunner::print(const QString &line)
{
    // The flush makes each event visible at once even when standard output is a pipe or a file,
    // which the C library would otherwise buffer in blocks.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

ClientRunner::ClientRunner(ClientOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{}

// Call this from inside the running event loop: a failure can reach finish() before start()
// returns, and QCoreApplication::exit() has no effect on a loop that has not begun.
void ClientRunner::start()
{
    // A Bluetooth device takes precedence, so discovery is skipped when both are asked for.
    if (!m_options.bluetoothDevice.isEmpty())
        connectOverBluetooth();
    else if (m_options.discover)
        startDiscovery();
    else
        connectToServer();
}

void ClientRunner::startDiscovery()
{
    m_probe = new DiscoveryProbe(this);
    const bool unicast = !m_options.discoverAddress.isEmpty();
    const QHostAddress target =
        unicast ? QHostAddress(m_options.discoverAddress) : QHostAddress(QHostAddress::Broadcast);
    // QHostAddress parses literal addresses only and does no name lookup, so a host name ends up
    // here as a null address.
    if (target.isNull()) {
        print(QStringLiteral("error: not an address: %1").arg(m_options.discoverAddress));
        finish(UsageError);
        return;
    }
    connect(m_probe, &DiscoveryProbe::replyReceived, this,
            [this, unicast](const DiscoveryProbe::Reply &reply) {
                // The probe stays alive after discovery ends, so replies can still arrive; they
                // must not change the list once a server has been chosen.
                if (m_discoveryDone)
                    return;
                print(
                    QStringLiteral("discovered: %1 %2").arg(reply.address.toString(), reply.text));
                // The reply has to be in the list before finishDiscovery() runs, because an empty
                // list there means that nobody answered.
                m_discovered.append(reply);
                // A server asked directly answers once; a broadcast may reach several.
                if (unicast)
                    finishDiscovery();
            });
    print(QStringLiteral("discovery: DISCOVER_REMOTE_SERVER to %1:%2")
              .arg(target.toString())
              .arg(m_options.discoveryPort));
    if (!m_probe->probe(target, m_options.discoveryPort)) {
        print(QStringLiteral("error: the discovery request could not be sent"));
        finish(NothingDiscovered);
        return;
    }
    // This timer also fires when a direct reply has already ended discovery; m_discoveryDone turns
    // that second call into a no-op.
    QTimer::singleShot(m_options.discoverTimeoutMs, this, &ClientRunner::finishDiscovery);
}

void ClientRunner::finishDiscovery()
{
    if (m_discoveryDone || m_finished)
        return;
    m_discoveryDone = true;
    if (m_discovered.isEmpty()) {
        print(QStringLiteral("discovery: no server answered"));
        finish(NothingDiscovered);
        return;
    }
    if (!m_options.wantsConnection()) {
        finish(Ok);
        return;
    }
    const DiscoveryProbe::Reply &first = m_discovered.first();
    // Host and port are filled in separately, and a value given on the command line wins. With
    // only a port of 9000 given, the address comes from the first reply and the port stays 9000.
    if (!m_options.hostGiven)
        m_options.host = first.address.toString();
    if (!m_options.portGiven)
        m_options.port = first.tcpPort;
    connectToServer();
}

void ClientRunner::connectToServer()
{
    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(socketReadBufferBytes);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        // A phone's lines go out as they are made, as the benchmarks' phone clients send them:
        // with Nagle's algorithm each would wait for the acknowledgement of the one before, and
        // the tool's figures would be its own socket's.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        onConnected(m_socket, QStringLiteral("%1:%2").arg(m_options.host).arg(m_options.port));
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError)
            return;
        print(QStringLiteral("error: %1").arg(m_socket->errorString()));
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            finish(ConnectionFailed);
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &ClientRunner::onLinkClosed);

    failConnectionAfterTimeout();
    if (!m_options.bindAddress.isEmpty() && !m_socket->bind(QHostAddress(m_options.bindAddress))) {
        print(QStringLiteral("error: cannot use %1 as the source address: %2")
                  .arg(m_options.bindAddress, m_socket->errorString()));
        finish(ConnectionFailed);
        return;
    }
    m_socket->connectToHost(m_options.host, m_options.port);
}

void ClientRunner::failConnectionAfterTimeout()
{
    // The timer is not stopped on success. onConnected() sets m_link, and that is how a late
    // timeout recognises that the connection was made.
    QTimer::singleShot(m_options.connectTimeoutMs, this, [this] {
        if (!m_link && !m_finished) {
            print(QStringLiteral("error: no connection within %1 ms")
                      .arg(m_options.connectTimeoutMs));
            finish(ConnectionFailed);
        }
    });
}

void ClientRunner::onLinkClosed()
{
    print(QStringLiteral("closed: the server closed the connection"));
    // A close before the awaited handshake counts as a failure. After it, or when no handshake was
    // asked for, a close is a normal end with exit code Ok.
    if (m_options.hello && !m_handshakeDone) {
        print(QStringLiteral("handshake: no SERVER_READY before the close"));
        finish(ConnectionFailed);
        return;
    }
    finish(Ok);
}

void ClientRunner::onConnected(QIODevice *link, const QString &peer)
{
    m_link = link;
    // The clock starts at the connection, so the averages in the final statistics include the
    // handshake and any reading pause.
    m_clock.start();
    print(QStringLiteral("connected: %1").arg(peer));

    m_session = new RemoteSession(link, this);
    connect(m_session, &RemoteSession::lineReceived, this,
            [](const QString &line) { print(QStringLiteral("line: %1").arg(line)); });
    connect(m_session, &RemoteSession::frameReceived, this, &ClientRunner::onFrame);
    connect(m_session, &RemoteSession::protocolError, this,
            [](const QString &what) { print(QStringLiteral("error: %1").arg(what)); });

    auto *rateTimer = new QTimer(this);
    connect(rateTimer, &QTimer::timeout, this, &ClientRunner::printRate);
    rateTimer->start(1000);
    // The duration also counts from the connection, not from the first command; 1.5 seconds
    // becomes a 1500 ms timer.
    if (m_options.durationSeconds > 0)
        QTimer::singleShot(int(m_options.durationSeconds * 1000), this, [this] { finish(Ok); });

    if (!m_options.hello) {
        afterHandshake();
        return;
    }
    connect(m_session, &RemoteSession::handshakeCompleted, this, [this] {
        // A repeated signal must not run afterHandshake() again, which would queue the commands a
        // second time and replace the send timer.
        if (m_handshakeDone)
            return;
        m_handshakeDone = true;
        m_handshakeTimer->stop();
        print(QStringLiteral("handshake: SERVER_READY"));
        afterHandshake();
    });
    m_handshakeTimer = new QTimer(this);
    m_handshakeTimer->setSingleShot(true);
    connect(m_handshakeTimer, &QTimer::timeout, this, [this] {
        print(QStringLiteral("handshake: no SERVER_READY within %1 ms")
                  .arg(m_options.handshakeTimeoutMs));
        finish(ConnectionFailed);
    });
    m_handshakeTimer->start(m_options.handshakeTimeoutMs);
    print(QStringLiteral("sent: CLIENT_HELLO"));
    m_session->sendHello();
}

void ClientRunner::afterHandshake()
{
    // Only reading is paused; commands are still sent meanwhile.
    if (m_options.readDelayMs > 0) {
        m_session->setReadingPaused(true);
        print(QStringLiteral("reading: paused for %1 ms").arg(m_options.readDelayMs));
        QTimer::singleShot(m_options.readDelayMs, this, [this] {
            if (m_finished)
                return;
            print(QStringLiteral("reading: resumed"));
            m_session->setReadingPaused(false);
        });
    }

    // The order is fixed: profile, stream start, then the given commands. Profile 2 with streaming
    // and one command X queues SCREEN:2, STREAM:START, X.
    if (m_options.profile)
        m_queue.append(QStringLiteral("SCREEN:%1").arg(*m_options.profile));
    if (m_options.stream)
        m_queue.append(QStringLiteral("STREAM:START"));
    m_queue.append(m_options.commands);

    m_sendTimer = new QTimer(this);
    m_sendTimer->setSingleShot(true);
    connect(m_sendTimer, &QTimer::timeout, this, &ClientRunner::sendNextCommand);

    if (m_options.readStdin) {
        // The flag starts out true so that a run without standard input is done once its queue is
        // empty. Here it must be cleared before sendNextCommand() runs below, or the run could end
        // before any input is read.
        m_stdinDone = false;
        m_stdin = new StdinLineReader(this);
        connect(m_stdin, &StdinLineReader::lineRead, this, [this](const QString &line) {
            m_queue.append(line);
            // Restarting an active timer with 0 would cut short the delay between two commands.
            // When the timer is idle, the new line goes out on the next pass of the event loop.
            if (!m_sendTimer->isActive())
                m_sendTimer->start(0);
        });
        connect(m_stdin, &StdinLineReader::finished, this, [this] {
            // With an empty queue nothing else would call sendNextCommand() again, so the end of
            // input has to wake it to reach commandsDone().
            m_stdinDone = true;
            if (!m_sendTimer->isActive())
                m_sendTimer->start(0);
        });
        m_stdin->start();
    }
    sendNextCommand();
}

void ClientRunner::sendNextCommand()
{
    if (m_finished)
        return;
    // Sends at most one line per call. Three queued lines with a delay of 100 ms go out at about
    // 0, 100 and 200 ms, and the third call goes straight on to commandsDone() without a trailing
    // delay.
    if (!m_queue.isEmpty()) {
        const QString line = m_queue.takeFirst();
        print(QStringLiteral("sent: %1").arg(line));
        m_session->sendLine(line);
    }
    if (!m_queue.isEmpty()) {
        m_sendTimer->start(m_options.delayMs);
        return;
    }
    // While standard input is open, an empty queue only means waiting for the next line.
    if (m_stdinDone && !m_commandsDone)
        commandsDone();
}

void ClientRunner::commandsDone()
{
    m_commandsDone = true;
    // The frame target may have been met while commands were still waiting; onFrame() did not end
    // the run then, and another frame may not come.
    if (m_options.maxFrames > 0 && m_frames >= m_options.maxFrames) {
        finish(Ok);
        return;
    }
    // Otherwise the run ends on the frame count, the duration or the server's close.
    if (m_options.maxFrames > 0 || m_options.durationSeconds > 0 || m_options.untilClosed)
        return;
    // The linger time leaves room for answers to the last command to arrive and be printed.
    QTimer::singleShot(m_options.lingerMs, this, [this] { finish(Ok); });
}

void ClientRunner::onFrame(const QByteArray &jpeg)
{
    // Frames read in the same chunk as the last one asked for are not taken.
    if (m_finished)
        return;
    // Frames count before they are decoded, so an undecodable one still counts towards maxFrames
    // and the statistics.
    ++m_frames;
    m_frameBytes += jpeg.size();
    const QImage image = QImage::fromData(jpeg, "JPG");
    if (image.isNull())
        print(QStringLiteral("frame %1: %2 bytes, not a decodable JPEG")
                  .arg(m_frames)
                  .arg(jpeg.size()));
    else
        print(QStringLiteral("frame %1: %2 bytes, %3x%4")
                  .arg(m_frames)
                  .arg(jpeg.size())
                  .arg(image.width())
                  .arg(image.height()));

    if (!m_options.saveFramesDir.isEmpty()) {
        // The number is padded to six digits so that names sort in order of arrival: frame 7
        // becomes frame-000007.jpg. The received bytes are written unchanged.
        const QString path =
            QDir(m_options.saveFramesDir)
                .filePath(QStringLiteral("frame-%1.jpg").arg(m_frames, 6, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size())
            print(QStringLiteral("error: could not write %1").arg(path));
    }

    if (m_options.maxFrames > 0 && m_frames >= m_options.maxFrames && m_commandsDone)
        finish(Ok);
}

void ClientRunner::printRate()
{
    // The timer ticks once a second, so the difference between two ticks serves as the rate: 40
    // frames at the last tick and 55 now give 15 frames/s. The baselines move even when nothing is
    // printed, so bytes from a second without frames do not inflate the next line.
    const int frames = m_frames - m_framesAtLastRate;
    const qint64 bytes = m_session->bytesReceived() - m_bytesAtLastRate;
    m_framesAtLastRate = m_frames;
    m_bytesAtLastRate = m_session->bytesReceived();
    if (frames > 0)
        print(QStringLiteral("rate: %1 frames/s, %2 bytes/s").arg(frames).arg(bytes));
}

void ClientRunner::finish(int code)
{
    // The first caller decides the exit code; later timers and signals change nothing.
    if (m_finished)
        return;
    m_finished = true;
    if (m_session) {
        // At least 1 ms is assumed, which keeps the divisions below from dividing by zero. 50
        // frames in 2500 ms give 20.0 frames/s.
        const double seconds = std::max(m_clock.elapsed(), qint64(1)) / 1000.0;
        print(QStringLiteral("stats: %1 frames, %2 frame bytes, %3 bytes received in %4 s, "
                             "%5 frames/s, %6 bytes/s")
                  .arg(m_frames)
                  .arg(m_frameBytes)
                  .arg(m_session->bytesReceived())
                  .arg(seconds, 0, 'f', 2)
                  .arg(m_frames / seconds, 0, 'f', 1)
                  .arg(qint64(m_session->bytesReceived() / seconds)));
    }
    if (m_socket) {
        // Without this, closing the socket below would call onLinkClosed() and print that the
        // server had closed the connection.
        disconnect(m_socket, nullptr, this, nullptr);
        if (m_socket->state() == QAbstractSocket::ConnectedState) {
            // Command lines still queued would be lost with the event loop ending.
            if (m_socket->bytesToWrite() > 0)
                m_socket->waitForBytesWritten(2000);
            m_socket->disconnectFromHost();
        }
    }
    if (m_rfcomm) {
        disconnect(m_rfcomm, nullptr, this, nullptr);
        m_rfcomm->close();
    }
    // This only asks the event loop to stop and then returns, so callers must return themselves
    // after finish().
    QCoreApplication::exit(code);
}
