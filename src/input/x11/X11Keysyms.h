#pragma once

#include <cstdint>

// Keysyms for what the input records carry. Pure lookups, no display needed.

// The keysym of a virtual-key code, or 0 (NoSymbol) for codes the command language never
// produces. Letters give their lower-case keysym, as the key's unshifted symbol.
unsigned long keysymForVirtualKey(std::uint16_t virtualKey);

// The keysym that types a Unicode code point; control characters with a key of their own
// (tab, return, backspace, escape, delete) give that key, other control characters and
// surrogates give 0.
unsigned long keysymForCodePoint(char32_t codePoint);
