#include "Protocol.h"

namespace Protocol {

QByteArray line(const char *word)
{
    return QByteArray(word) + '\n';
}

bool isDiscoveryRequest(QByteArrayView datagram)
{
    return QString::fromUtf8(datagram).trimmed() == QLatin1String(discoveryRequest);
}

QByteArray discoveryReply(const QString &hostName, quint16 commandPort)
{
    return (QLatin1String(discoveryReplyPrefix) + hostName + QLatin1Char(':') +
            QString::number(commandPort))
        .toUtf8();
}

std::optional<DiscoveryAnswer> parseDiscoveryReply(QByteArrayView datagram)
{
    const QString text = QString::fromUtf8(datagram);
    const QLatin1String prefix(discoveryReplyPrefix);
    if (!text.startsWith(prefix))
        return std::nullopt;
    // The host name sits between the prefix and the last colon.
    const qsizetype lastColon = text.lastIndexOf(QLatin1Char(':'));
    if (lastColon < prefix.size())
        return std::nullopt;
    bool ok = false;
    const uint port = text.mid(lastColon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return DiscoveryAnswer{text.mid(prefix.size(), lastColon - prefix.size()), quint16(port)};
}

} // namespace Protocol
