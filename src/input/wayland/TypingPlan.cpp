#include "TypingPlan.h"

std::vector<TypingRun> planTyping(std::u32string_view text,
                                  const std::function<bool(char32_t)> &hasKey, bool canPaste)
{
    std::vector<TypingRun> runs;
    for (const char32_t codePoint : text) {
        TypingRun::Way way = TypingRun::Way::Keys;
        if (!hasKey(codePoint))
            way = canPaste ? TypingRun::Way::Paste : TypingRun::Way::Drop;
        if (runs.empty() || runs.back().way != way)
            runs.push_back({way, {}});
        runs.back().text.push_back(codePoint);
    }
    return runs;
}
