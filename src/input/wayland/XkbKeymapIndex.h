#pragma once

#include "KeyboardLayout.h"

#include <optional>
#include <string>
#include <unordered_map>

// The keysyms of one group of an XKB keymap, indexed by the key that types them. Built once
// from the keymap's text (as a Wayland compositor sends it) or from layout names.
class XkbKeymapIndex : public KeyboardLayout
{
public:
    // Nothing when the text does not compile.
    static std::optional<XkbKeymapIndex> fromText(const std::string &keymap, unsigned group = 0);
    // A keymap from the system's XKB rules, such as layout "us" or "fr" with variant "".
    static std::optional<XkbKeymapIndex> fromNames(const std::string &layout,
                                                   const std::string &variant = {});

    bool isKnown() const override { return true; }
    int evdevCodeFor(std::uint32_t keysym) const override;
    std::size_t size() const { return m_keys.size(); }

private:
    std::unordered_map<std::uint32_t, int> m_keys;

    friend struct XkbKeymapBuilder;
};
