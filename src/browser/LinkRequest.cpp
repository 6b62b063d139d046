#include "LinkRequest.h"

#include <algorithm>

namespace LinkRequest {

namespace {

bool isSessionChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

} // namespace

bool fromOwnPage(const HttpRequestHead &head, const QByteArray &host)
{
    if (head.field("origin") != "https://" + host)
        return false;
    const QByteArray site = head.field("sec-fetch-site");
    return site.isEmpty() || site == "same-origin";
}

std::optional<Kind> kindOf(const HttpRequestHead &head)
{
    const QByteArray path = head.target.split('?').front();
    if (path == downPath)
        return Kind::Down;
    if (path == upPath)
        return Kind::Up;
    return std::nullopt;
}

int judge(const HttpRequestHead &head, Kind kind, const QByteArray &host, qsizetype *bodyLength)
{
    if (!fromOwnPage(head, host))
        return 403;
    if (head.method != "POST")
        return 405;
    if (!head.field("transfer-encoding").isEmpty())
        return 400;
    const QByteArray length = head.field("content-length");
    if (length.isEmpty())
        return 411;
    if (length.size() > 9 ||
        !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 400;
    const qsizetype size = length.toLongLong();
    if (size > (kind == Kind::Down ? maxDownBody : maxUpBody))
        return 413;
    *bodyLength = size;
    return 0;
}

std::optional<Upload> parseUpload(QByteArrayView body)
{
    const qsizetype end = body.indexOf('\n');
    const QByteArrayView session = end < 0 ? body : body.first(end);
    if (session.isEmpty() || session.size() > maxSessionName ||
        !std::all_of(session.begin(), session.end(), isSessionChar))
        return std::nullopt;
    return Upload{session.toByteArray(),
                  end < 0 ? QByteArray() : body.sliced(end + 1).toByteArray()};
}

} // namespace LinkRequest
