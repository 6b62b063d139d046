/*
 * Opens an RFCOMM link on a raw, non-blocking kernel socket and hands the connected descriptor to
 * a QLocalSocket for reading and writing. open() creates the socket, binds it to the adapter and
 * starts the connect; onConnectFinished() picks up the outcome, either at once or when a write
 * notifier fires. Until the handover the descriptor belongs to m_fd and closeDescriptor() releases
 * it; afterwards m_fd is -1 and m_socket owns it. Errors go through fail(), which cleans up before
 * it emits. Signals can be emitted from inside open(), so receivers must be connected before it is
 * called.
 */
#include "KernelRfcommLink.h"

#include <QBluetoothDeviceInfo>
#include <QBluetoothServiceInfo>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int rfcommProtocol = 3; // BTPROTO_RFCOMM

// The kernel's struct sockaddr_rc, spelled out so that no Bluetooth development headers are
// needed.
struct RfcommAddress
{
    sa_family_t family;
    quint8 bdaddr[6];
    quint8 channel;
};
// The fields take 2 + 6 + 1 = 9 bytes, and the two-byte alignment of the family pads them to 10.
static_assert(sizeof(RfcommAddress) == 10, "must match the kernel's struct sockaddr_rc");

RfcommAddress rfcommAddress(const QBluetoothAddress &address, quint8 channel)
{
    RfcommAddress result{};
    result.family = AF_BLUETOOTH;
    const auto bytes = KernelRfcommLink::toBdaddr(address);
    std::memcpy(result.bdaddr, bytes.data(), bytes.size());
    result.channel = channel;
    return result;
}

QString systemError(const char *what, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(error)));
}

} // namespace

// The Qt-socket implementation defines this same function, so a build can link only one of the
// two.
RfcommLink *RfcommLink::create(const QBluetoothAddress &localAdapter, QObject *parent)
{
    return new KernelRfcommLink(localAdapter, parent);
}

KernelRfcommLink::KernelRfcommLink(const QBluetoothAddress &localAdapter, QObject *parent)
    : RfcommLink(parent), m_localAdapter(localAdapter)
{}

KernelRfcommLink::~KernelRfcommLink()
{
    closeDescriptor();
}

// Takes the lowest byte first: 11:22:33:44:55:66 is the number 0x112233445566, which comes out as
// 66 55 44 33 22 11.
std::array<quint8, 6> KernelRfcommLink::toBdaddr(const QBluetoothAddress &address)
{
    std::array<quint8, 6> bytes{};
    quint64 value = address.toUInt64();
    for (quint8 &byte : bytes) {
        byte = quint8(value & 0xff);
        value >>= 8;
    }
    return bytes;
}

void KernelRfcommLink::open(const QBluetoothServiceInfo &service)
{
    const int channel = service.serverChannel();
    // RFCOMM server channels run from 1 to 30. The check also catches the -1 Qt returns for a
    // record without a channel, before the cast to quint8 below would turn it into 255.
    if (channel < 1 || channel > 30) {
        fail(QStringLiteral("the record names no RFCOMM channel"));
        return;
    }
    m_fd = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, rfcommProtocol);
    if (m_fd < 0) {
        fail(systemError("cannot open an RFCOMM socket", errno));
        return;
    }
    // Channel 0 on bind only chooses the adapter the link leaves from.
    const RfcommAddress local = rfcommAddress(m_localAdapter, 0);
    // A null adapter address becomes six zero bytes, which leaves the choice of adapter to the
    // kernel.
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&local), sizeof(local)) != 0) {
        fail(systemError("cannot use the local adapter", errno));
        return;
    }
    const RfcommAddress remote = rfcommAddress(service.device().address(), quint8(channel));
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&remote), sizeof(remote)) == 0) {
        onConnectFinished();
        return;
    }
    // On a non-blocking socket these codes mean the connect is still under way, not that it
    // failed.
    if (errno != EINPROGRESS && errno != EAGAIN) {
        fail(systemError("cannot connect", errno));
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &KernelRfcommLink::onConnectFinished);
}

void KernelRfcommLink::onConnectFinished()
{
    // This may run from the notifier's own signal, so the notifier is switched off now but deleted
    // later.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    // A socket turns writable when a connect fails as well as when it succeeds; only SO_ERROR
    // tells which.
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        fail(systemError("cannot connect", error));
        return;
    }
    // The connected descriptor is an ordinary stream socket from here on; QLocalSocket gives it
    // the QIODevice the session reads and writes, as Qt does with the descriptors bluetoothd
    // hands out.
    m_socket = new QLocalSocket(this);
    if (!m_socket->setSocketDescriptor(m_fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        fail(QStringLiteral("cannot use the connected socket: %1").arg(m_socket->errorString()));
        return;
    }
    // Cleared before connected() is emitted, so a receiver that closes the link at once does not
    // close the descriptor a second time.
    m_fd = -1; // owned by the QLocalSocket now
    connect(m_socket, &QLocalSocket::disconnected, this, &RfcommLink::closedByPeer);
    emit connected();
}

QIODevice *KernelRfcommLink::device() const
{
    return m_socket;
}

void KernelRfcommLink::close()
{
    if (m_socket) {
        // Detached first, so that our own abort() is not reported as closedByPeer().
        disconnect(m_socket, nullptr, this, nullptr);
        if (m_socket->state() == QLocalSocket::ConnectedState && m_socket->bytesToWrite() > 0)
            m_socket->waitForBytesWritten(2000);
        m_socket->abort();
    }
    closeDescriptor();
}

void KernelRfcommLink::fail(const QString &why)
{
    closeDescriptor();
    emit failed(why);
}

void KernelRfcommLink::closeDescriptor()
{
    // The notifier must stop before the descriptor closes, or it would watch a number the system
    // may already have reused.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
