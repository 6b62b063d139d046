#pragma once

#include <QByteArrayView>

// What the page says of its video decoding, in lines of its own that no phone app sends, read
// by the browser link and never passed on as commands:
//   "VIDEO:avc1.PPCCLL"  it decodes H.264 of that profile and level (six hex digits) at the
//                        screen's size and wants the stream so
//   "VIDEO:JPEG"         it wants JPEG frames
//   "VIDEO:KEY"          its decoder needs a key frame to start again from
namespace PageVideoLine {

enum class Kind { NotVideo, WantsH264, WantsJpeg, KeyFrame, Unknown };

inline constexpr char prefix[] = "VIDEO:";

// `line` without its line end; anything else after the prefix is Unknown.
Kind parse(QByteArrayView line);

} // namespace PageVideoLine
