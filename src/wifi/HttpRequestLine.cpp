#include "HttpRequestLine.h"

namespace {

// The characters of an HTTP token (a method): letters, digits and a few marks; no colon, comma
// or blank, so no command of the phone's language reads as one.
bool isTokenCharacter(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

} // namespace

bool isHttpRequestLine(QByteArrayView line)
{
    constexpr qsizetype longestMethod = 32;
    const qsizetype methodEnd = line.indexOf(' ');
    if (methodEnd <= 0 || methodEnd > longestMethod)
        return false;
    for (const char c : line.first(methodEnd)) {
        if (!isTokenCharacter(c))
            return false;
    }
    const qsizetype targetEnd = line.indexOf(' ', methodEnd + 1);
    if (targetEnd <= methodEnd + 1)
        return false;
    return line.sliced(targetEnd + 1).startsWith("HTTP/");
}
