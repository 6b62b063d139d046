#include "TypingPlan.h"

std::vector<TypingRun> planTyping(std::u32string_view text,
                                  const std::function<bool(char32_t)> &hasKey, Unkeyed unkeyed)
{
    const TypingRun::Way unkeyedWay = unkeyed == Unkeyed::Paste    ? TypingRun::Way::Paste
                                      : unkeyed == Unkeyed::Keysym ? TypingRun::Way::Keys
                                                                   : TypingRun::Way::Drop;
    std::vector<TypingRun> runs;
    for (const char32_t codePoint : text) {
        TypingRun::Way way = TypingRun::Way::Keys;
        if (!hasKey(codePoint))
            way = unkeyedWay;
        if (runs.empty() || runs.back().way != way)
            runs.push_back({way, {}});
        runs.back().text.push_back(codePoint);
    }
    return runs;
}
