#include "NetlinkAddressWatch.h"

#include "NetlinkMessages.h"
#include "PollingAddressWatch.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

NetlinkAddressWatch::NetlinkAddressWatch(QObject *parent) : AddressWatch(parent)
{
    m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_fd < 0) {
        qWarning().noquote() << "No netlink socket for address changes:" << std::strerror(errno);
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        qWarning().noquote() << "No netlink socket for address changes:" << std::strerror(errno);
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NetlinkAddressWatch::onReadable);
}

NetlinkAddressWatch::~NetlinkAddressWatch()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

// Everything queued is read at once, so a burst of messages is one signal; when the kernel had
// to drop some (ENOBUFS) what they said is unknown, so it counts as a change.
void NetlinkAddressWatch::onReadable()
{
    bool changed = false;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                changed = true;
                continue;
            }
            break;
        }
        if (got == 0)
            break;
        if (NetlinkMessages::reportsAddressChange(QByteArrayView(buffer, got)))
            changed = true;
    }
    if (changed)
        emit this->changed();
}

// Where netlink is refused (a sandbox may), the interfaces are looked at every second instead.
std::unique_ptr<AddressWatch> createPlatformAddressWatch()
{
    auto watch = std::make_unique<NetlinkAddressWatch>();
    if (watch->isWatching())
        return watch;
    qDebug() << "Address changes: the addresses are looked at every second.";
    return std::make_unique<PollingAddressWatch>();
}
