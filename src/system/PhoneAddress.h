#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <vector>

// One network interface as the address choice sees it.
struct InterfaceAddresses
{
    bool up = false;
    // Whether it has a link (a cable, an associated Wi-Fi) besides being switched up.
    bool running = false;
    bool loopback = false;
    QList<QHostAddress> addresses;
};

// Which of the computer's addresses a phone can use, and which it listens on.
namespace PhoneAddress {

// What the window shows in place of an address while the computer has none a phone can reach.
inline const QString noneText = QStringLiteral("No network connection");

// The computer's interfaces now.
std::vector<InterfaceAddresses> readInterfaces();

// The address shown to phones: the first IPv4 address of an interface that is up, has a link
// and is not loopback, leaving out link-local ones (169.254.0.0/16: no DHCP answered, so no
// phone reaches it); null when there is none.
QHostAddress choose(const std::vector<InterfaceAddresses> &interfaces);
// Every address of an interface that is up, loopback included, without scope and each once:
// what a server listening on every address is reached at.
QList<QHostAddress> served(const std::vector<InterfaceAddresses> &interfaces);
// Whether `address` (a socket's own end; an IPv4 address mapped into IPv6 counts as itself) is
// one of `served`.
bool isServed(const QHostAddress &address, const QList<QHostAddress> &served);

} // namespace PhoneAddress
