#pragma once

#include <QByteArray>
#include <QIODevice>

#include <cstdint>

class QSocketNotifier;

// A connected Winsock stream socket of any address family (RFCOMM, TCP) as a QIODevice, for the
// Bluetooth link on Windows, where Qt's sockets know only the IP families. Reads are taken in
// as the socket offers them, up to a bound while nobody reads; writes are queued and sent as
// the socket takes them. closed() says once that the peer has gone or the socket failed.
class WinsockSocketDevice : public QIODevice
{
    Q_OBJECT

public:
    // Held bytes past which nothing more is read from the socket until the reader catches up.
    static constexpr qint64 readBound = 64 * 1024;

    // Takes over `socket` (a SOCKET), which it closes.
    explicit WinsockSocketDevice(std::uintptr_t socket, QObject *parent = nullptr);
    ~WinsockSocketDevice() override;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    void close() override;
    // Blocks until every queued byte has been handed to the socket, at most msecs.
    bool waitForBytesWritten(int msecs) override;

signals:
    void closed();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void onReadable();
    void onWritable();
    // Sends what the socket takes now; false when the socket failed.
    bool flush();
    void fail();

    std::uintptr_t m_socket;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_in;
    QByteArray m_out;
    bool m_ended = false;
};
