#include "NetlinkMessages.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace NetlinkMessages {

bool reportsAddressChange(QByteArrayView datagram)
{
    qsizetype offset = 0;
    while (datagram.size() - offset >= qsizetype(sizeof(nlmsghdr))) {
        nlmsghdr header;
        std::memcpy(&header, datagram.data() + offset, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) ||
            qsizetype(header.nlmsg_len) > datagram.size() - offset)
            return false;
        switch (header.nlmsg_type) {
        case RTM_NEWADDR:
        case RTM_DELADDR:
        case RTM_NEWLINK:
        case RTM_DELLINK:
            return true;
        default:
            break;
        }
        offset += NLMSG_ALIGN(header.nlmsg_len);
    }
    return false;
}

} // namespace NetlinkMessages
