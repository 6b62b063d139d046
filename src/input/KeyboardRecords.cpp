/*
 * Turns key names, combinations and plain text into press and release records for a caller to
 * send. Single characters and text become Unicode records with a zero virtual key, while table
 * names and combinations become virtual-key records with a zero scan code. The key tables are only
 * read, and no state is kept between calls.
 */
#include "KeyboardRecords.h"

#include "KeyTables.h"

#include <QStringList>

namespace {

InputRecord virtualKey(std::uint16_t code, std::uint32_t flags)
{
    return InputRecord::keyboard({code, 0, flags});
}

InputRecord unicodeKey(char16_t unit, bool release)
{
    return InputRecord::keyboard(
        {0, unit, KeyFlag::Unicode | (release ? KeyFlag::KeyUp : std::uint32_t{0})});
}

// Tries the table first, then accepts one ASCII letter or digit, whose virtual-key code equals its
// character code: " c " is trimmed and folded to 'C', 0x43.
std::optional<std::uint16_t> comboKeyCode(QStringView part)
{
    const QString name = part.trimmed().toString().toUpper();
    const auto it = comboKeyTable().constFind(name);
    if (it != comboKeyTable().constEnd())
        return it.value();
    if (name.size() == 1) {
        // A character outside Latin-1 gives 0 here, which both range tests reject.
        const char latin = name.at(0).toLatin1();
        if ((latin >= 'A' && latin <= 'Z') || (latin >= '0' && latin <= '9'))
            return static_cast<std::uint16_t>(latin);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::array<InputRecord, 2>> characterRecords(QChar ch)
{
    if (ch.isNull())
        return std::nullopt;
    return std::array<InputRecord, 2>{unicodeKey(ch.unicode(), false),
                                      unicodeKey(ch.unicode(), true)};
}

std::optional<std::array<InputRecord, 2>> namedKeyRecords(const QString &keyName)
{
    // Tested before any trimming, so a single space is typed as a space instead of being looked up
    // as a blank name.
    if (keyName.size() == 1)
        return characterRecords(keyName.at(0));
    const auto it = namedKeyTable().constFind(keyName.toUpper().trimmed());
    if (it == namedKeyTable().constEnd())
        return std::nullopt;
    const std::uint16_t code = it.value();
    const std::uint32_t extended = extendedKeySet().contains(code) ? KeyFlag::ExtendedKey : 0;
    return std::array<InputRecord, 2>{virtualKey(code, extended),
                                      virtualKey(code, extended | KeyFlag::KeyUp)};
}

std::vector<InputRecord> keyComboRecords(const QString &combo)
{
    std::vector<std::uint16_t> codes;
    for (QStringView part : QStringView(combo).split(u'+', Qt::SkipEmptyParts)) {
        // A part that names no key is skipped and the rest of the combination still goes out.
        if (const auto code = comboKeyCode(part))
            codes.push_back(*code);
    }
    std::vector<InputRecord> records;
    records.reserve(codes.size() * 2);
    const auto extendedBit = [](std::uint16_t code) {
        return (code == 0x5B || code == 0x5C) ? KeyFlag::ExtendedKey : std::uint32_t{0};
    };
    for (const std::uint16_t code : codes)
        records.push_back(virtualKey(code, extendedBit(code)));
    // "A+B" gives A down, B down, B up, A up, so the first key stays held around the later ones.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        records.push_back(virtualKey(*it, extendedBit(*it) | KeyFlag::KeyUp));
    return records;
}

std::vector<InputRecord> textRecords(const QString &text)
{
    // QString already holds UTF-16, the unit of Unicode key records on every platform; the
    // platform's wide string is UTF-32 on Linux and would merge surrogate pairs.
    std::vector<InputRecord> records;
    records.reserve(static_cast<std::size_t>(text.size()) * 2);
    for (const QChar ch : text) {
        if (ch.isNull())
            continue;
        records.push_back(unicodeKey(ch.unicode(), false));
        records.push_back(unicodeKey(ch.unicode(), true));
    }
    return records;
}
