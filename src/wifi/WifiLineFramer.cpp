#include "WifiLineFramer.h"

std::optional<QByteArray> WifiLineFramer::nextLine()
{
    while (std::optional<QByteArray> line = m_lines.nextLine()) {
        const QByteArray trimmed = line->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return std::nullopt;
}
