#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>

// A screen frame on the TCP link: "IMG:", the JPEG's size as 32-bit big-endian, the JPEG bytes.
// No terminator: the next frame or text line starts right after the last JPEG byte.
namespace ScreenFrame {

inline constexpr char tag[] = "IMG:";
inline constexpr qsizetype tagSize = 4;
inline constexpr qsizetype headerSize = 8;

// Writes the 8-byte header for a JPEG of `jpegSize` bytes at `out`.
void writeHeader(char *out, quint32 jpegSize);

// A whole frame in one buffer sized once; empty when `jpeg` is empty, since an image of no
// bytes is not a frame.
QByteArray build(QByteArrayView jpeg);

// The JPEG size a header announces; `header` holds at least headerSize bytes that start with the
// tag.
quint32 readLength(const char *header);

} // namespace ScreenFrame
