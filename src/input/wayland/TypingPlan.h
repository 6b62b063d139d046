#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// How a text reaches a desktop that types a character only through a key of its layout.
// Characters with a key are typed as keys; the others go through the session's clipboard as
// pasted pieces, a run of them as one piece, so that the text arrives in its order: keys,
// paste, keys. Where the session has no clipboard they go as keys all the same to a desktop
// that types any keysym itself, and are dropped on the others.
struct TypingRun
{
    enum class Way { Keys, Paste, Drop };

    Way way = Way::Keys;
    std::u32string text;

    bool operator==(const TypingRun &) const = default;
};

// What becomes of a character the layout has no key for.
enum class Unkeyed { Paste, Keysym, Drop };

// The runs of `text`, in its order, none of them empty; neighbours never share a way.
std::vector<TypingRun> planTyping(std::u32string_view text,
                                  const std::function<bool(char32_t)> &hasKey, Unkeyed unkeyed);
