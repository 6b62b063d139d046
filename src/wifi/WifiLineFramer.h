#pragma once

#include "LineSplitter.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Cuts the Wi-Fi client's byte stream into command lines: cut at each line feed, ASCII white
// space trimmed from both ends, empty lines dropped, lines over the cap refused whole.
class WifiLineFramer
{
public:
    static constexpr qsizetype maxLineBytes = LineSplitter::defaultMaxLineBytes;

    void append(QByteArrayView bytes) { m_lines.append(bytes); }

    // The next complete non-empty line, or nothing when no line feed is left.
    std::optional<QByteArray> nextLine();

    int takeRefusedCount() { return m_lines.takeRefusedCount(); }
    void clear() { m_lines.clear(); }

    // Bytes held that do not yet end in a line feed (after nextLine() returned nothing).
    qsizetype bufferedSize() const { return m_lines.bufferedSize(); }

private:
    LineSplitter m_lines;
};
