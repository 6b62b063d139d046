#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The words the phone and this server exchange, and where they meet. Everything on the wire is
// UTF-8 text ending in a line feed, except screen frames (ScreenFrame.h).
namespace Protocol {

inline constexpr quint16 defaultCommandPort = 8080;
inline constexpr quint16 defaultDiscoveryPort = 8888;

// Control lines from the phone.
inline constexpr char clientHello[] = "CLIENT_HELLO";
inline constexpr char clientDisconnect[] = "CLIENT_DISCONNECT";
inline constexpr char streamStart[] = "STREAM:START";
inline constexpr char streamStop[] = "STREAM:STOP";

// Lines from the server, without their line feed. The farewell is also understood from the
// phone, as a request to drop the link.
inline constexpr char serverReady[] = "SERVER_READY";
inline constexpr char serverDisconnect[] = "SERVER_DISCONNECT";

// A reply or farewell as written on the link: the word and its line feed.
QByteArray line(const char *word);

// UDP discovery: the request, and the reply "SERVER_ACK:<host name>:<TCP port>".
inline constexpr char discoveryRequest[] = "DISCOVER_REMOTE_SERVER";
inline constexpr char discoveryReplyPrefix[] = "SERVER_ACK:";

// Whether a datagram asks for servers: the request word, blanks around it allowed.
bool isDiscoveryRequest(QByteArrayView datagram);

QByteArray discoveryReply(const QString &hostName, quint16 commandPort);

struct DiscoveryAnswer
{
    QString hostName;
    quint16 commandPort = 0;
};
// Nothing when the datagram is not a reply with a host name and a port of 1 to 65535.
std::optional<DiscoveryAnswer> parseDiscoveryReply(QByteArrayView datagram);

} // namespace Protocol
