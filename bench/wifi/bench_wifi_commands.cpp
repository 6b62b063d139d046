// The Wi-Fi command path end to end on loopback: a client thread writes "MOUSE:" lines to a
// WifiServer, whose link hands them to the controller, which injects into a sink that notes
// each arrival.
// Printed: lines per second and the median and 99th-percentile time from the client's write to
// the sink, one line at a time (no queueing) and as a flood. Next to it, the same traffic into
// a bare QTcpServer that only finds the line feeds: the loopback socket is the reference.

#include "InputSink.h"
#include "RemoteController.h"
#include "WifiServer.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Timings
{
    std::vector<Clock::time_point> sent;
    std::vector<Clock::time_point> arrived;
    std::atomic<int> arrivedCount{0};

    explicit Timings(int lines) : sent(size_t(lines)), arrived(size_t(lines)) {}
    void noteArrival()
    {
        const int index = arrivedCount.load(std::memory_order_relaxed);
        if (index < int(arrived.size()))
            arrived[size_t(index)] = Clock::now();
        arrivedCount.store(index + 1, std::memory_order_release);
        arrivedCount.notify_all();
    }
    // Blocks (without spinning, which would steal the server's core) until more than `count`
    // lines have arrived.
    void waitBeyond(int count)
    {
        for (int seen = arrivedCount.load(std::memory_order_acquire); seen <= count;
             seen = arrivedCount.load(std::memory_order_acquire))
            arrivedCount.wait(seen, std::memory_order_acquire);
    }
};

// Notes the time each batch reaches it, as the desktop would receive it.
class ArrivalSink : public InputSink
{
public:
    explicit ArrivalSink(Timings &timings) : m_timings(timings) {}
    void send(std::span<const InputRecord> batch, InputOrigin) override
    {
        if (!batch.empty())
            m_timings.noteArrival();
    }

private:
    Timings &m_timings;
};

enum class Pace { OneAtATime, Flood };

QByteArray mouseLine(int i)
{
    // Never a zero move, so every line gives exactly one batch in the sink.
    return "MOUSE:" + QByteArray::number(1 + i % 7) + "," + QByteArray::number(-1 - i % 5) + "\n";
}

// The phone: runs on its own thread with blocking socket calls.
void runClient(quint16 port, int lines, Pace pace, Timings &timings)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) {
        std::fprintf(stderr, "client: no connection\n");
        return;
    }
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (pace == Pace::OneAtATime) {
        for (int i = 0; i < lines; ++i) {
            timings.sent[size_t(i)] = Clock::now();
            socket.write(mouseLine(i));
            socket.waitForBytesWritten(5000);
            timings.waitBeyond(i);
        }
    } else {
        constexpr int perWrite = 64;
        for (int i = 0; i < lines; i += perWrite) {
            QByteArray chunk;
            const int end = std::min(lines, i + perWrite);
            for (int j = i; j < end; ++j)
                chunk += mouseLine(j);
            const auto now = Clock::now();
            for (int j = i; j < end; ++j)
                timings.sent[size_t(j)] = now;
            socket.write(chunk);
            socket.waitForBytesWritten(5000);
        }
        timings.waitBeyond(lines - 1);
    }
    socket.disconnectFromHost();
}

void waitForAll(const Timings &timings, int lines)
{
    while (timings.arrivedCount.load(std::memory_order_acquire) < lines)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void report(const char *path, const char *pace, const Timings &timings, int lines)
{
    std::vector<double> micros(static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i)
        micros[size_t(i)] = std::chrono::duration<double, std::micro>(timings.arrived[size_t(i)] -
                                                                      timings.sent[size_t(i)])
                                .count();
    std::sort(micros.begin(), micros.end());
    const double seconds =
        std::chrono::duration<double>(timings.arrived.back() - timings.sent.front()).count();
    std::printf("%-28s %-14s %8d lines %12.0f lines/s   median %8.1f us   p99 %8.1f us\n", path,
                pace, lines, lines / seconds, micros[size_t(lines / 2)],
                micros[size_t(std::min(lines - 1, lines * 99 / 100))]);
}

void benchWifiServer(Pace pace, int lines)
{
    WifiServer server(0, nullptr, 0);
    server.startServer();
    Timings timings(lines);
    ArrivalSink sink(timings);
    RemoteController controller(sink);
    QObject::connect(&server, &WifiServer::linkOpened, &controller, &RemoteController::attachLink);

    std::thread client(runClient, server.serverPort(), lines, pace, std::ref(timings));
    waitForAll(timings, lines);
    client.join();
    report("WifiServer -> controller", pace == Pace::Flood ? "flood" : "one at a time", timings,
           lines);
}

void benchBareSocket(Pace pace, int lines)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    Timings timings(lines);
    QTcpSocket *accepted = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        accepted = server.nextPendingConnection();
        QObject::connect(accepted, &QTcpSocket::readyRead, [&] {
            const QByteArray bytes = accepted->readAll();
            for (char c : bytes)
                if (c == '\n')
                    timings.noteArrival();
        });
    });

    std::thread client(runClient, server.serverPort(), lines, pace, std::ref(timings));
    waitForAll(timings, lines);
    client.join();
    report("bare loopback socket", pace == Pace::Flood ? "flood" : "one at a time", timings, lines);
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    const int oneAtATime = argc > 1 ? std::max(100, atoi(argv[1])) : 5000;
    const int flood = argc > 2 ? std::max(100, atoi(argv[2])) : 200000;

    std::printf("Wi-Fi command path on loopback (%d lines one at a time, %d as a flood)\n",
                oneAtATime, flood);
    for (int round = 0; round < 2; ++round) {
        benchBareSocket(Pace::OneAtATime, oneAtATime);
        benchWifiServer(Pace::OneAtATime, oneAtATime);
        benchBareSocket(Pace::Flood, flood);
        benchWifiServer(Pace::Flood, flood);
    }
    return 0;
}
