#include "WinsockBluetoothListener.h"

#include "RfcommServiceRecord.h"
#include "WinsockBluetoothLink.h"

#include <QSocketNotifier>

#include <winsock2.h>

#include <ws2bth.h>
#include <ws2tcpip.h>

namespace {

// Connections accepted and not yet taken; the server takes each one at once.
constexpr int maxPending = 8;

SOCKET asSocket(std::uintptr_t socket)
{
    return static_cast<SOCKET>(socket);
}

// Where to listen: any channel of the local radio, or a port the system chooses on loopback.
int localAddress(int family, sockaddr_storage *address)
{
    *address = {};
    if (family == AF_BTH) {
        auto *bth = reinterpret_cast<SOCKADDR_BTH *>(address);
        bth->addressFamily = AF_BTH;
        bth->port = BT_PORT_ANY;
        return sizeof(SOCKADDR_BTH);
    }
    auto *ip = reinterpret_cast<sockaddr_in *>(address);
    ip->sin_family = AF_INET;
    ip->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof(sockaddr_in);
}

quint16 portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_BTH)
        return quint16(reinterpret_cast<const SOCKADDR_BTH &>(address).port);
    return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
}

// A Bluetooth address as the window shows one (most significant byte first), or an IP address.
QString peerText(const sockaddr_storage &address)
{
    if (address.ss_family == AF_BTH) {
        const BTH_ADDR bth = reinterpret_cast<const SOCKADDR_BTH &>(address).btAddr;
        QStringList bytes;
        for (int shift = 40; shift >= 0; shift -= 8)
            bytes << QStringLiteral("%1").arg(uint((bth >> shift) & 0xff), 2, 16, QLatin1Char('0'));
        return bytes.join(QLatin1Char(':')).toUpper();
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto &ip = reinterpret_cast<const sockaddr_in &>(address);
    inet_ntop(AF_INET, &ip.sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

WinsockBluetoothListener::WinsockBluetoothListener(int family, int protocol, QObject *parent)
    : BluetoothListener(parent), m_family(family), m_protocol(protocol),
      m_socket(std::uintptr_t(INVALID_SOCKET))
{
    WSADATA data;
    m_winsockStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinsockBluetoothListener::~WinsockBluetoothListener()
{
    close();
    if (m_winsockStarted)
        WSACleanup();
}

bool WinsockBluetoothListener::fail()
{
    m_error = WSAGetLastError();
    close();
    return false;
}

bool WinsockBluetoothListener::listen()
{
    if (m_socket != std::uintptr_t(INVALID_SOCKET))
        return true;
    if (!m_winsockStarted) {
        m_error = WSASYSNOTREADY;
        return false;
    }
    const SOCKET listening = socket(m_family, SOCK_STREAM, m_protocol);
    if (listening == INVALID_SOCKET) {
        m_error = WSAGetLastError();
        return false;
    }
    m_socket = std::uintptr_t(listening);
    sockaddr_storage address;
    const int length = localAddress(m_family, &address);
    if (bind(listening, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(listening, SOMAXCONN) != 0)
        return fail();
    int bound = sizeof address;
    if (getsockname(listening, reinterpret_cast<sockaddr *>(&address), &bound) != 0)
        return fail();
    m_port = portOf(address);

    if (m_family == AF_BTH) {
        m_record = std::make_unique<RfcommServiceRecord>(reinterpret_cast<SOCKADDR_BTH &>(address));
        if (WSASetServiceW(m_record->querySet(), RNRSERVICE_REGISTER, 0) != 0)
            return fail();
        m_published = true;
    }

    m_notifier = new QSocketNotifier(qintptr(m_socket), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WinsockBluetoothListener::onAcceptable);
    return true;
}

QString WinsockBluetoothListener::errorName() const
{
    return QStringLiteral("Winsock error %1").arg(m_error);
}

void WinsockBluetoothListener::onAcceptable()
{
    for (;;) {
        sockaddr_storage peer{};
        int length = sizeof peer;
        const SOCKET accepted =
            accept(asSocket(m_socket), reinterpret_cast<sockaddr *>(&peer), &length);
        if (accepted == INVALID_SOCKET)
            break;
        if (m_pending.size() >= maxPending) {
            closesocket(accepted);
            continue;
        }
        m_pending.append(new WinsockBluetoothLink(std::uintptr_t(accepted), peerText(peer), this));
    }
    if (!m_pending.isEmpty())
        emit newConnection();
}

BluetoothLink *WinsockBluetoothListener::nextPendingLink()
{
    if (m_pending.isEmpty())
        return nullptr;
    WinsockBluetoothLink *link = m_pending.takeFirst();
    link->setParent(nullptr);
    return link;
}

void WinsockBluetoothListener::close()
{
    unregisterService();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_socket != std::uintptr_t(INVALID_SOCKET)) {
        closesocket(asSocket(m_socket));
        m_socket = std::uintptr_t(INVALID_SOCKET);
    }
    qDeleteAll(m_pending);
    m_pending.clear();
}

void WinsockBluetoothListener::unregisterService()
{
    if (m_published)
        WSASetServiceW(m_record->querySet(), RNRSERVICE_DELETE, 0);
    m_published = false;
}
