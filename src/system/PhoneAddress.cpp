#include "PhoneAddress.h"

#include <QNetworkInterface>

namespace PhoneAddress {

std::vector<InterfaceAddresses> readInterfaces()
{
    std::vector<InterfaceAddresses> interfaces;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        InterfaceAddresses entry;
        entry.up = flags.testFlag(QNetworkInterface::IsUp);
        entry.running = flags.testFlag(QNetworkInterface::IsRunning);
        entry.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry &address : interface.addressEntries())
            entry.addresses.append(address.ip());
        interfaces.push_back(std::move(entry));
    }
    return interfaces;
}

QHostAddress choose(const std::vector<InterfaceAddresses> &interfaces)
{
    for (const InterfaceAddresses &interface : interfaces) {
        if (!interface.up || !interface.running || interface.loopback)
            continue;
        for (const QHostAddress &ip : interface.addresses) {
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() &&
                !ip.isLinkLocal())
                return ip;
        }
    }
    return {};
}

QList<QHostAddress> served(const std::vector<InterfaceAddresses> &interfaces)
{
    QList<QHostAddress> addresses;
    for (const InterfaceAddresses &interface : interfaces) {
        if (!interface.up || !interface.running)
            continue;
        for (QHostAddress ip : interface.addresses) {
            ip.setScopeId({});
            if (!addresses.contains(ip))
                addresses.append(ip);
        }
    }
    return addresses;
}

bool isServed(const QHostAddress &address, const QList<QHostAddress> &served)
{
    QHostAddress own = address;
    own.setScopeId({});
    for (const QHostAddress &ip : served) {
        if (ip.isEqual(own, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}

} // namespace PhoneAddress
