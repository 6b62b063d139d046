#pragma once

#include <QByteArrayView>

// The kernel's routing messages, as a netlink socket receives them.
namespace NetlinkMessages {

// Whether one datagram holds a message about an address or a link coming or going. A datagram
// cut short or with a length that does not add up is read as far as it is whole.
bool reportsAddressChange(QByteArrayView datagram);

} // namespace NetlinkMessages
