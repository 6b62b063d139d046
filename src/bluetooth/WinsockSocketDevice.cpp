#include "WinsockSocketDevice.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <winsock2.h>

namespace {

SOCKET handle(std::uintptr_t socket)
{
    return static_cast<SOCKET>(socket);
}

} // namespace

WinsockSocketDevice::WinsockSocketDevice(std::uintptr_t socket, QObject *parent)
    : QIODevice(parent), m_socket(socket)
{
    u_long nonBlocking = 1;
    ioctlsocket(handle(m_socket), FIONBIO, &nonBlocking);
    m_readNotifier = new QSocketNotifier(qintptr(m_socket), QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(qintptr(m_socket), QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &WinsockSocketDevice::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &WinsockSocketDevice::onWritable);
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

WinsockSocketDevice::~WinsockSocketDevice()
{
    if (m_socket != std::uintptr_t(INVALID_SOCKET)) {
        delete m_readNotifier;
        delete m_writeNotifier;
        closesocket(handle(m_socket));
    }
}

qint64 WinsockSocketDevice::bytesAvailable() const
{
    return m_in.size() + QIODevice::bytesAvailable();
}

qint64 WinsockSocketDevice::bytesToWrite() const
{
    return m_out.size();
}

void WinsockSocketDevice::close()
{
    if (m_socket != std::uintptr_t(INVALID_SOCKET)) {
        // A reader may close the device from inside a notifier's own signal.
        for (QSocketNotifier *notifier : {m_readNotifier, m_writeNotifier}) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        m_readNotifier = m_writeNotifier = nullptr;
        closesocket(handle(m_socket));
        m_socket = std::uintptr_t(INVALID_SOCKET);
    }
    m_out.clear();
    QIODevice::close();
}

qint64 WinsockSocketDevice::readData(char *data, qint64 maxSize)
{
    const qint64 taken = qMin(maxSize, qint64(m_in.size()));
    memcpy(data, m_in.constData(), size_t(taken));
    m_in.remove(0, taken);
    if (m_readNotifier && !m_ended && m_in.size() < readBound)
        m_readNotifier->setEnabled(true);
    if (taken == 0 && m_ended)
        return -1;
    return taken;
}

qint64 WinsockSocketDevice::writeData(const char *data, qint64 size)
{
    if (m_ended || m_socket == std::uintptr_t(INVALID_SOCKET))
        return -1;
    m_out.append(data, size);
    if (!flush())
        fail();
    return size;
}

void WinsockSocketDevice::onReadable()
{
    char buffer[16384];
    bool gone = false;
    qint64 got = 0;
    while (m_in.size() < readBound) {
        const int n = recv(handle(m_socket), buffer, int(sizeof buffer), 0);
        if (n > 0) {
            m_in.append(buffer, n);
            got += n;
            continue;
        }
        // 0: the peer closed its side; anything but "nothing yet": the link failed.
        gone = n == 0 || WSAGetLastError() != WSAEWOULDBLOCK;
        break;
    }
    if (m_in.size() >= readBound && m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (got > 0)
        emit readyRead();
    if (gone)
        fail();
}

void WinsockSocketDevice::onWritable()
{
    if (!flush())
        fail();
}

bool WinsockSocketDevice::flush()
{
    qint64 sent = 0;
    while (!m_out.isEmpty()) {
        const int n =
            send(handle(m_socket), m_out.constData(), int(qMin<qsizetype>(m_out.size(), 65536)), 0);
        if (n > 0) {
            m_out.remove(0, n);
            sent += n;
            continue;
        }
        if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)
            return false;
        break;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_out.isEmpty());
    if (sent > 0)
        emit bytesWritten(sent);
    return true;
}

bool WinsockSocketDevice::waitForBytesWritten(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    while (!m_out.isEmpty() && !m_ended && m_socket != std::uintptr_t(INVALID_SOCKET)) {
        if (!flush()) {
            fail();
            return false;
        }
        if (m_out.isEmpty())
            break;
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(handle(m_socket), &writable);
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        timeval wait{long(left / 1000), long((left % 1000) * 1000)};
        if (select(0, nullptr, &writable, nullptr, left < 0 ? nullptr : &wait) <= 0)
            return false;
    }
    return m_out.isEmpty();
}

void WinsockSocketDevice::fail()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    m_out.clear();
    emit closed();
}
