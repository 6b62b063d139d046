#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Puts a picture of 32-bit BGRX pixels onto the root window of an X display, at (0, 0).
// Kept apart from the benchmark so that Xlib's macros never meet Qt's headers.
bool paintRootPicture(const std::string &displayName, const std::uint8_t *pixels,
                      std::ptrdiff_t bytesPerLine, int width, int height);
