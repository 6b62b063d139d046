#include "LentKeymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// Keycodes above 255 reach Wayland windows, which read them through xkbcommon, but never X11
// programs under Xwayland: those are lent last.
constexpr std::uint32_t highestX11Keycode = 255;

// Inserts `lines` before the end of the keymap section that begins with `section`.
void insertIntoSection(std::string &text, const char *section, const std::string &lines)
{
    const std::size_t start = text.find(section);
    if (start == std::string::npos || lines.empty())
        return;
    const std::size_t end = text.find("\n};", start);
    if (end == std::string::npos)
        return;
    text.insert(end + 1, lines);
}

} // namespace

std::optional<LentKeymap> LentKeymap::fromNames(const std::string &layout)
{
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context)
        return std::nullopt;
    const xkb_rule_names names{"evdev", "pc105", layout.c_str(), "", ""};
    xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return std::nullopt;
    }
    return LentKeymap(context, keymap);
}

LentKeymap::LentKeymap(xkb_context *context, xkb_keymap *keymap)
    : m_context(context), m_keymap(keymap)
{
    if (char *text = xkb_keymap_get_as_string(m_keymap, XKB_KEYMAP_FORMAT_TEXT_V1)) {
        m_baseText = text;
        std::free(text);
    }
    std::vector<Slot> high;
    const xkb_keycode_t max = xkb_keymap_max_keycode(m_keymap);
    // Keycodes 8 and below have no evdev code.
    for (xkb_keycode_t keycode = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(m_keymap), 9);
         keycode <= max; ++keycode) {
        if (xkb_keymap_num_layouts_for_key(m_keymap, keycode) == 0) {
            Slot slot;
            slot.keycode = keycode;
            const char *name = xkb_keymap_key_get_name(m_keymap, keycode);
            slot.named = name != nullptr;
            slot.name = name ? name : "KL" + std::to_string(keycode);
            (keycode <= highestX11Keycode ? m_slots : high).push_back(std::move(slot));
            continue;
        }
        // The first two levels of the first group: plain and Shift.
        for (xkb_level_index_t level = 0; level < 2; ++level) {
            const xkb_keysym_t *syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(m_keymap, keycode, 0, level, &syms) != 1)
                continue;
            m_layout.try_emplace(syms[0], Key{int(keycode) - 8, level == 1});
        }
    }
    m_slots.insert(m_slots.end(), std::make_move_iterator(high.begin()),
                   std::make_move_iterator(high.end()));
}

LentKeymap::~LentKeymap()
{
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    if (m_context)
        xkb_context_unref(m_context);
}

LentKeymap::LentKeymap(LentKeymap &&other) noexcept
    : m_context(std::exchange(other.m_context, nullptr)),
      m_keymap(std::exchange(other.m_keymap, nullptr)), m_baseText(std::move(other.m_baseText)),
      m_layout(std::move(other.m_layout)), m_slots(std::move(other.m_slots)), m_uses(other.m_uses),
      m_changed(other.m_changed)
{}

LentKeymap &LentKeymap::operator=(LentKeymap &&other) noexcept
{
    if (this != &other) {
        std::swap(m_context, other.m_context);
        std::swap(m_keymap, other.m_keymap);
        m_baseText = std::move(other.m_baseText);
        m_layout = std::move(other.m_layout);
        m_slots = std::move(other.m_slots);
        m_uses = other.m_uses;
        m_changed = other.m_changed;
    }
    return *this;
}

std::optional<LentKeymap::Key> LentKeymap::keyFor(std::uint32_t keysym)
{
    if (keysym == 0)
        return std::nullopt;
    if (const auto it = m_layout.find(keysym); it != m_layout.end())
        return it->second;
    Slot *slot = lend(keysym);
    if (!slot)
        return std::nullopt;
    slot->usedAt = ++m_uses;
    return Key{int(slot->keycode) - 8, false, true};
}

LentKeymap::Slot *LentKeymap::lend(std::uint32_t keysym)
{
    Slot *oldest = nullptr;
    for (Slot &slot : m_slots) {
        if (slot.keysym == keysym)
            return &slot;
        if (!slot.held && (!oldest || slot.usedAt < oldest->usedAt))
            oldest = &slot;
    }
    if (!oldest)
        return nullptr;
    oldest->keysym = keysym;
    m_changed = true;
    return oldest;
}

void LentKeymap::setHeld(int evdevCode, bool held)
{
    for (Slot &slot : m_slots) {
        if (int(slot.keycode) - 8 == evdevCode)
            slot.held = held;
    }
}

std::string LentKeymap::text()
{
    m_changed = false;
    std::string names;
    std::string symbols;
    for (const Slot &slot : m_slots) {
        if (slot.keysym == 0)
            continue;
        if (!slot.named)
            names += "\t<" + slot.name + "> = " + std::to_string(slot.keycode) + ";\n";
        char keysymName[64];
        if (xkb_keysym_get_name(slot.keysym, keysymName, sizeof keysymName) <= 0)
            continue;
        symbols += "\tkey <" + slot.name + "> { [ " + keysymName + " ] };\n";
    }
    std::string text = m_baseText;
    insertIntoSection(text, "xkb_keycodes", names);
    insertIntoSection(text, "xkb_symbols", symbols);
    return text;
}
