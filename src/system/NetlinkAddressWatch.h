#pragma once

#include "AddressWatch.h"

class QSocketNotifier;

// The kernel's own word on addresses and links: a routing netlink socket joined to the groups
// of IPv4 and IPv6 addresses and of links. It is told of every change in the network namespace
// the program runs in, with no daemon in between.
class NetlinkAddressWatch : public AddressWatch
{
    Q_OBJECT

public:
    explicit NetlinkAddressWatch(QObject *parent = nullptr);
    ~NetlinkAddressWatch() override;

    // Whether the socket could be opened; without it nothing is ever reported.
    bool isWatching() const { return m_fd >= 0; }

private:
    void onReadable();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};
