// Feeds arbitrary bytes to the Wi-Fi line framer cut into reads two different ways and checks
// what it promises: the same lines come out however the bytes were cut, lines are non-empty,
// trimmed, free of line feeds and within the cap, and what stays unterminated never exceeds it.

#include "WifiLineFramer.h"

#include <QByteArrayList>

#include <cstdint>
#include <cstdlib>

namespace {

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

QByteArrayList frame(const char *bytes, std::size_t length, std::size_t step)
{
    WifiLineFramer framer;
    QByteArrayList lines;
    for (std::size_t offset = 0; offset < length; offset += step) {
        const std::size_t n = length - offset < step ? length - offset : step;
        framer.append(QByteArrayView(bytes + offset, qsizetype(n)));
        while (auto line = framer.nextLine()) {
            if (line->isEmpty() || line->contains('\n') || isAsciiSpace(line->front()) ||
                isAsciiSpace(line->back()) || line->size() > WifiLineFramer::maxLineBytes)
                std::abort();
            lines.append(*line);
        }
        if (framer.bufferedSize() > WifiLineFramer::maxLineBytes)
            std::abort();
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes set the two read sizes.
    const std::size_t first = std::size_t(data[0]) * 64 + 1;
    const std::size_t second = std::size_t(data[1]) * 7 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 2);
    const std::size_t length = size - 2;

    if (frame(bytes, length, first) != frame(bytes, length, second))
        std::abort();
    return 0;
}
