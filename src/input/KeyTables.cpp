/*
 * Holds the fixed lookups from key names to Windows virtual-key codes, one for combos and one for
 * single named keys, and the set of codes that count as extended. Each is built on the first call
 * of its function and then shared by reference, unchanged, for the rest of the program.
 */
#include "KeyTables.h"

namespace {

// Adds the twelve function keys, whose codes run without a gap: i = 0 gives "F1" as 0x70 and i =
// 11 gives "F12" as 0x7B.
void addFunctionKeys(QHash<QString, std::uint16_t> &table)
{
    for (std::uint16_t i = 0; i < 12; ++i)
        table.insert(QStringLiteral("F%1").arg(i + 1), static_cast<std::uint16_t>(0x70 + i));
}

} // namespace

const QHash<QString, std::uint16_t> &comboKeyTable()
{
    // The lambda lets the table be filled in steps and still be const; a static local is
    // initialised once, even when several threads make the first call.
    static const QHash<QString, std::uint16_t> table = [] {
        // QHash compares keys by exact case, so a lookup finds these names only in upper case.
        QHash<QString, std::uint16_t> t{
            {QStringLiteral("CTRL"), 0x11},   {QStringLiteral("LCTRL"), 0xA2},
            {QStringLiteral("RCTRL"), 0xA3},  {QStringLiteral("ALT"), 0x12},
            {QStringLiteral("LALT"), 0xA4},   {QStringLiteral("RALT"), 0xA5},
            {QStringLiteral("SHIFT"), 0x10},  {QStringLiteral("LSHIFT"), 0xA0},
            {QStringLiteral("RSHIFT"), 0xA1}, {QStringLiteral("WIN"), 0x5B},
            {QStringLiteral("LWIN"), 0x5B},   {QStringLiteral("RWIN"), 0x5C},
            {QStringLiteral("ESC"), 0x1B},    {QStringLiteral("ESCAPE"), 0x1B},
            {QStringLiteral("TAB"), 0x09},    {QStringLiteral("ENTER"), 0x0D},
            {QStringLiteral("SPACE"), 0x20},  {QStringLiteral("BACKSPACE"), 0x08},
            {QStringLiteral("DELETE"), 0x2E}, {QStringLiteral("INSERT"), 0x2D},
        };
        addFunctionKeys(t);
        return t;
    }();
    return table;
}

// Holds every name of comboKeyTable() with the same code, and more, such as the arrows and media
// keys. A code changed for a shared name has to be changed in both tables.
const QHash<QString, std::uint16_t> &namedKeyTable()
{
    static const QHash<QString, std::uint16_t> table = [] {
        // Several names may share one code: MEDIA_PLAY, MEDIA_PAUSE and MEDIA_PLAY_PAUSE all give
        // 0xB3, a single toggle key, so a code does not lead back to one name.
        QHash<QString, std::uint16_t> t{
            {QStringLiteral("MEDIA_PLAY"), 0xB3},
            {QStringLiteral("MEDIA_PAUSE"), 0xB3},
            {QStringLiteral("MEDIA_PLAY_PAUSE"), 0xB3},
            {QStringLiteral("MEDIA_NEXT"), 0xB0},
            {QStringLiteral("MEDIA_NEXT_TRACK"), 0xB0},
            {QStringLiteral("MEDIA_PREV"), 0xB1},
            {QStringLiteral("MEDIA_PREVIOUS"), 0xB1},
            {QStringLiteral("MEDIA_PREV_TRACK"), 0xB1},
            {QStringLiteral("MEDIA_STOP"), 0xB2},
            {QStringLiteral("VOLUME_MUTE"), 0xAD},
            {QStringLiteral("VOLUME_DOWN"), 0xAE},
            {QStringLiteral("VOLUME_UP"), 0xAF},
            {QStringLiteral("ENTER"), 0x0D},
            {QStringLiteral("RETURN"), 0x0D},
            {QStringLiteral("BACKSPACE"), 0x08},
            {QStringLiteral("TAB"), 0x09},
            {QStringLiteral("ESCAPE"), 0x1B},
            {QStringLiteral("ESC"), 0x1B},
            {QStringLiteral("SPACE"), 0x20},
            {QStringLiteral("CAPSLOCK"), 0x14},
            {QStringLiteral("PRINTSCREEN"), 0x2C},
            {QStringLiteral("SCROLLLOCK"), 0x91},
            {QStringLiteral("PAUSE"), 0x13},
            {QStringLiteral("INSERT"), 0x2D},
            {QStringLiteral("DELETE"), 0x2E},
            {QStringLiteral("HOME"), 0x24},
            {QStringLiteral("END"), 0x23},
            {QStringLiteral("PAGEUP"), 0x21},
            {QStringLiteral("PGUP"), 0x21},
            {QStringLiteral("PAGEDOWN"), 0x22},
            {QStringLiteral("PGDN"), 0x22},
            {QStringLiteral("UP"), 0x26},
            {QStringLiteral("DOWN"), 0x28},
            {QStringLiteral("LEFT"), 0x25},
            {QStringLiteral("RIGHT"), 0x27},
            {QStringLiteral("LSHIFT"), 0xA0},
            {QStringLiteral("RSHIFT"), 0xA1},
            {QStringLiteral("SHIFT"), 0x10},
            {QStringLiteral("LCTRL"), 0xA2},
            {QStringLiteral("RCTRL"), 0xA3},
            {QStringLiteral("CTRL"), 0x11},
            {QStringLiteral("LALT"), 0xA4},
            {QStringLiteral("RALT"), 0xA5},
            {QStringLiteral("ALT"), 0x12},
            {QStringLiteral("LWIN"), 0x5B},
            {QStringLiteral("WIN"), 0x5B},
            {QStringLiteral("RWIN"), 0x5C},
            {QStringLiteral("MENU"), 0x5D},
        };
        addFunctionKeys(t);
        return t;
    }();
    return table;
}

const QSet<std::uint16_t> &extendedKeySet()
{
    // Membership goes by code, not by name, so all aliases of a key are covered at once. The
    // right-hand Ctrl and Alt (0xA3, 0xA5) are in while the left-hand ones (0xA2, 0xA4) are not,
    // since Windows tells each pair apart by the extended flag. 0x6F and 0x90 have no name in
    // either table. A key added to a table needs its code here too if it is an extended one.
    static const QSet<std::uint16_t> set{0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
                                         0x2D, 0x2E, 0x5B, 0x5C, 0x5D, 0x6F, 0x90, 0xA3,
                                         0xA5, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3};
    return set;
}
