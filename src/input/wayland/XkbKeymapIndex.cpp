#include "XkbKeymapIndex.h"

#include <xkbcommon/xkbcommon.h>

#include <memory>

struct XkbKeymapBuilder
{
    // Levels the desktop reaches by pressing Shift and AltGr itself; keysyms on higher levels
    // need modifiers it does not press, so they count as missing.
    static constexpr xkb_level_index_t reachableLevels = 4;
    // X keycodes are evdev codes plus 8.
    static constexpr xkb_keycode_t evdevOffset = 8;

    static XkbKeymapIndex index(xkb_keymap *keymap, unsigned group)
    {
        XkbKeymapIndex index;
        const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
        // Lower levels first, so a keysym on two keys or levels prefers the plain one.
        for (xkb_level_index_t level = 0; level < reachableLevels; ++level) {
            for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= last; ++key) {
                const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
                if (layouts == 0 || key < evdevOffset)
                    continue;
                // A key with fewer groups than the keymap wraps the active group onto its own.
                const xkb_layout_index_t layout = group % layouts;
                if (level >= xkb_keymap_num_levels_for_key(keymap, key, layout))
                    continue;
                const xkb_keysym_t *syms = nullptr;
                const int count =
                    xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
                if (count == 1)
                    index.m_keys.try_emplace(syms[0], int(key - evdevOffset));
            }
        }
        return index;
    }
};

namespace {

struct ContextDeleter
{
    void operator()(xkb_context *context) const { xkb_context_unref(context); }
};
struct KeymapDeleter
{
    void operator()(xkb_keymap *keymap) const { xkb_keymap_unref(keymap); }
};
using Context = std::unique_ptr<xkb_context, ContextDeleter>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;

} // namespace

std::optional<XkbKeymapIndex> XkbKeymapIndex::fromText(const std::string &text, unsigned group)
{
    const Context context(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES));
    if (!context)
        return std::nullopt;
    const Keymap keymap(xkb_keymap_new_from_buffer(context.get(), text.data(), text.size(),
                                                   XKB_KEYMAP_FORMAT_TEXT_V1,
                                                   XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::nullopt;
    return XkbKeymapBuilder::index(keymap.get(), group);
}

std::optional<XkbKeymapIndex> XkbKeymapIndex::fromNames(const std::string &layout,
                                                        const std::string &variant)
{
    const Context context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context)
        return std::nullopt;
    const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), nullptr};
    const Keymap keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::nullopt;
    return XkbKeymapBuilder::index(keymap.get(), 0);
}

int XkbKeymapIndex::evdevCodeFor(std::uint32_t keysym) const
{
    const auto found = m_keys.find(keysym);
    return found == m_keys.end() ? 0 : found->second;
}
