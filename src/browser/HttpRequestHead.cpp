/*
 * Parses a request head in one go from bytes the caller still holds. parse() looks for the blank
 * line and checks the size limits, then checks the request line and each header line, refusing the
 * whole head at the first thing out of form. Names are stored in lower case, which field() and
 * fieldHasToken() rely on.
 */
#include "HttpRequestHead.h"

#include <QList>

namespace {

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Visible ASCII, spaces and tabs: no control bytes, nothing a header could be split with.
bool isFieldValue(QByteArrayView text)
{
    for (char c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and look like a control
        // byte; as unsigned it is 195 and passes.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

} // namespace

QByteArray HttpRequestHead::field(const char *lowerCaseName) const
{
    const auto it = fields.find(QByteArray(lowerCaseName));
    return it == fields.end() ? QByteArray() : it->second;
}

bool HttpRequestHead::fieldHasToken(const char *lowerCaseName, QByteArrayView token) const
{
    const QList<QByteArray> parts = field(lowerCaseName).split(',');
    for (const QByteArray &part : parts) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HttpRequestHead::Result HttpRequestHead::parse(QByteArrayView bytes, HttpRequestHead &head)
{
    const qsizetype end = bytes.indexOf(QByteArrayView("\r\n\r\n"));
    if (end < 0)
        return bytes.size() > maxBytes ? Result::Invalid : Result::Incomplete;
    if (end + 4 > maxBytes)
        return Result::Invalid;

    // Reset only here, so Incomplete leaves the caller's head as it was; after a later Invalid it
    // may be partly filled.
    head = HttpRequestHead{};
    head.size = end + 4;
    const QByteArrayView text = bytes.first(end);
    // Lines end in CR LF only: a bare CR or LF is how one header is smuggled into another.
    QList<QByteArrayView> lines;
    for (qsizetype from = 0;;) {
        const qsizetype cut = text.indexOf(QByteArrayView("\r\n"), from);
        lines.append(text.sliced(from, (cut < 0 ? text.size() : cut) - from));
        if (cut < 0)
            break;
        from = cut + 2;
    }
    if (lines.size() - 1 > maxFields)
        return Result::Invalid;

    // Splitting on single spaces makes "GET  / HTTP/1.1", with two spaces, four parts, so it is
    // refused.
    const QList<QByteArray> parts = lines.front().toByteArray().split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty() || !isFieldValue(parts[1]) ||
        parts[1].contains('\t') || parts[2] != "HTTP/1.1")
        return Result::Invalid;
    head.method = parts[0];
    head.target = parts[1];

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // The name runs up to the colon untrimmed, so "Host : a" is refused, and so is a folded
        // line that starts with a space.
        if (colon <= 0 || !isToken(line.first(colon)))
            return Result::Invalid;
        const QByteArray value = line.sliced(colon + 1).toByteArray().trimmed();
        if (!isFieldValue(value))
            return Result::Invalid;
        head.fields[line.first(colon).toByteArray().toLower()] = value;
    }
    return Result::Complete;
}
