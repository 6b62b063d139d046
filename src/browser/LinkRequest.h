#pragma once

#include "HttpRequestHead.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// A request for the link by plain HTTPS, for browsers whose WebSocket cannot open: one long
// response carries the link down, and each request up carries command lines. Pure judgement of
// a request's head and body; the page's port does the reading and writing.
namespace LinkRequest {

enum class Kind {
    Down, // its body is the pairing secret; the answer streams the link's records
    Up,   // its body is the session's name, a line feed, then command lines
};

inline constexpr char downPath[] = "/link/down";
inline constexpr char upPath[] = "/link/up";
// The secret and a little to spare; nothing longer is read.
inline constexpr qsizetype maxDownBody = 512;
// A burst of command lines, as much as one WebSocket message may hold.
inline constexpr qsizetype maxUpBody = 16384;
inline constexpr qsizetype maxSessionName = 64;

// Whether a request comes from the page itself, as only it may use the link, by WebSocket or by
// requests: browsers say where a request comes from in Origin, and the newer ones in
// Sec-Fetch-Site too, which then must say the same. `host` is the request's Host.
bool fromOwnPage(const HttpRequestHead &head, const QByteArray &host);

// Which of the link's requests the head's path names, or none.
std::optional<Kind> kindOf(const HttpRequestHead &head);

// The error status a link request gets before its body is read (403 for another origin or a
// site that is not this one, 405 for anything but POST, 400 for a malformed length or any
// transfer coding, 411 with no length, 413 for a body over its bound), or 0 with the body's
// length in *bodyLength. `host` is the request's Host, already known to be this server's.
int judge(const HttpRequestHead &head, Kind kind, const QByteArray &host, qsizetype *bodyLength);

struct Upload
{
    QByteArray session;
    QByteArray lines;
};
// A request up's body; none when its session name is missing or not one the server gives.
std::optional<Upload> parseUpload(QByteArrayView body);

} // namespace LinkRequest
