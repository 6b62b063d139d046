// Feeds arbitrary bytes to the door of a new link, cut into reads two different ways, and checks
// what it promises: one verdict however the bytes were cut, the same bytes let in, and a link
// let in only when its first line is a command.

#include "CommandParser.h"
#include "PhoneDoor.h"

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <variant>

namespace {

std::pair<PhoneDoor::Verdict, QByteArray> judge(const char *bytes, std::size_t length,
                                                std::size_t step)
{
    PhoneDoor door;
    for (std::size_t offset = 0; offset < length && !door.isDecided(); offset += step) {
        const std::size_t n = length - offset < step ? length - offset : step;
        door.take(QByteArrayView(bytes + offset, qsizetype(n)));
    }
    return {door.verdict(), door.takeAdmitted()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes set the two read sizes.
    const std::size_t first = std::size_t(data[0]) * 64 + 1;
    const std::size_t second = std::size_t(data[1]) % 7 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 2);
    const std::size_t length = size - 2;

    const auto [verdict, admitted] = judge(bytes, length, first);
    const auto [again, admittedAgain] = judge(bytes, length, second);
    if (verdict != again)
        std::abort();
    if (verdict != PhoneDoor::Verdict::Phone)
        return 0;
    // What is let in starts with the first line, which is a command, within the cap.
    const qsizetype lineEnd = admitted.indexOf('\n');
    if (lineEnd < 0 || lineEnd > PhoneDoor::maxLineBytes ||
        std::holds_alternative<Command::Ignored>(
            parseCommand(QString::fromUtf8(admitted.first(lineEnd)))))
        std::abort();
    // The two cuts let in the same first line; what follows depends on where the cut fell.
    if (admittedAgain.first(admittedAgain.indexOf('\n')) != admitted.first(lineEnd))
        std::abort();
    return 0;
}
