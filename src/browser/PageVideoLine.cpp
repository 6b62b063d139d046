#include "PageVideoLine.h"

#include <QByteArray>

namespace PageVideoLine {

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

Kind parse(QByteArrayView line)
{
    if (!line.startsWith(QByteArrayView(prefix)))
        return Kind::NotVideo;
    const QByteArrayView rest = line.sliced(qsizetype(sizeof(prefix) - 1));
    if (rest == QByteArrayView("JPEG"))
        return Kind::WantsJpeg;
    if (rest == QByteArrayView("KEY"))
        return Kind::KeyFrame;
    const QByteArrayView codec("avc1.");
    if (rest.size() == codec.size() + 6 && rest.startsWith(codec)) {
        for (const char c : rest.sliced(codec.size())) {
            if (!isHexDigit(c))
                return Kind::Unknown;
        }
        return Kind::WantsH264;
    }
    return Kind::Unknown;
}

} // namespace PageVideoLine
