// Feeds arbitrary bytes to the Wi-Fi line framer in arbitrary read sizes and checks what it
// promises: lines are non-empty, trimmed and free of line feeds, and what stays unterminated
// never exceeds the limit.

#include "WifiLineFramer.h"

#include <cstdint>
#include <cstdlib>

static bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the read size, so the same bytes are also cut at other boundaries.
    const std::size_t step = std::size_t(data[0]) * 64 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const std::size_t length = size - 1;

    WifiLineFramer framer;
    std::size_t passedOn = 0;
    for (std::size_t offset = 0; offset < length; offset += step) {
        const std::size_t n = length - offset < step ? length - offset : step;
        framer.append(QByteArrayView(bytes + offset, qsizetype(n)));
        while (auto line = framer.nextLine()) {
            if (line->isEmpty() || line->contains('\n') || isAsciiSpace(line->front()) ||
                isAsciiSpace(line->back()))
                std::abort();
            passedOn += std::size_t(line->size());
        }
        if (framer.bufferedSize() > WifiLineFramer::maxUnterminated)
            std::abort();
    }
    if (passedOn > length)
        std::abort();
    return 0;
}
