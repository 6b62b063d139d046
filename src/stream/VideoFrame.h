#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// A frame of an H.264 stream as the browser's page gets it, one binary WebSocket message each:
// a 20-byte header, then one access unit in Annex B (start codes; the parameter sets come with
// each key frame). The header:
//   0..3   "H264"
//   4      flags: bit 0 set on a key frame (an IDR the decoder can start from), bit 1 on a
//          frame that sharpens a still screen
//   5..7   zero
//   8..11  sequence number, 32-bit big-endian: each frame of a stream one more than the one
//          before, so that a page that sees a gap knows a frame was lost and asks for a key frame
//   12..19 when the picture was encoded, in microseconds from the stream's start, 64-bit
//          big-endian
// A JPEG message starts with FF D8, never with the tag.
namespace VideoFrame {

inline constexpr char tag[] = "H264";
inline constexpr qsizetype tagSize = 4;
inline constexpr qsizetype headerSize = 20;
inline constexpr quint8 keyFlag = 0x01;
inline constexpr quint8 refiningFlag = 0x02;

struct Header
{
    bool keyFrame = false;
    quint32 sequence = 0;
    quint64 timestampUs = 0;
    bool refining = false;
};

// The header followed by `accessUnit`, in one buffer sized once; empty when the access unit is.
QByteArray build(const Header &header, QByteArrayView accessUnit);
// Whether `frame` starts with the tag.
bool isVideoFrame(QByteArrayView frame);
// The header of `frame`; none when it is shorter than a header with something behind it, or
// does not start with the tag.
std::optional<Header> readHeader(QByteArrayView frame);

} // namespace VideoFrame
