#include "PhoneDoor.h"

#include "CommandParser.h"

#include <QString>

#include <variant>

namespace {

// What may stand before the first word of a line, and is trimmed away with it.
bool isLeadingBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Every word of the command language begins with a capital letter.
bool canBeginCommand(char c)
{
    return c >= 'A' && c <= 'Z';
}

// The characters of an HTTP token (a method); no colon, comma or blank, so no command word
// followed by its arguments reads as one.
bool isTokenCharacter(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// What a request target begins with: a path, "*", or the scheme or host of an absolute or
// authority form.
bool canBeginRequestTarget(char c)
{
    return c == '/' || c == '*' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9') || c == '[';
}

} // namespace

PhoneDoor::Verdict PhoneDoor::judgeOpening(QByteArrayView opening)
{
    constexpr qsizetype longestMethod = 32;
    if (opening.isEmpty())
        return Verdict::Undecided;
    if (!canBeginCommand(opening.front()))
        return Verdict::NotText;
    qsizetype tokenEnd = 0;
    while (tokenEnd < opening.size() && isTokenCharacter(opening[tokenEnd]))
        ++tokenEnd;
    if (tokenEnd > longestMethod || tokenEnd + 1 >= opening.size() || opening[tokenEnd] != ' ')
        return Verdict::Undecided;
    return canBeginRequestTarget(opening[tokenEnd + 1]) ? Verdict::WebRequest : Verdict::Undecided;
}

PhoneDoor::Verdict PhoneDoor::judgeFirstLine(QByteArrayView line)
{
    const ParsedCommand command = parseCommand(QString::fromUtf8(line));
    return std::holds_alternative<Command::Ignored>(command) ? Verdict::UnknownLine
                                                             : Verdict::Phone;
}

PhoneDoor::Verdict PhoneDoor::take(QByteArrayView bytes)
{
    if (isDecided())
        return m_verdict;

    if (m_opening.size() < openingBytes) {
        QByteArrayView rest = bytes;
        if (m_opening.isEmpty()) {
            while (!rest.isEmpty() && isLeadingBlank(rest.front()))
                rest = rest.sliced(1);
        }
        m_opening.append(rest.first(std::min(rest.size(), openingBytes - m_opening.size())));
        // A line feed ends the opening's say: from there the whole line is judged (an empty one
        // is no command).
        const qsizetype lineEnd = m_opening.indexOf('\n');
        const Verdict opening =
            judgeOpening(lineEnd < 0 ? QByteArrayView(m_opening) : m_opening.first(lineEnd));
        if (opening != Verdict::Undecided)
            return m_verdict = opening;
    }

    m_firstLine.append(bytes);
    while (!isDecided()) {
        const std::optional<QByteArray> line = m_firstLine.nextLine();
        if (m_firstLine.takeRefusedCount() > 0) {
            m_verdict = Verdict::OverlongLine;
        } else if (!line) {
            break;
        } else {
            m_verdict = judgeFirstLine(line->trimmed());
            if (m_verdict == Verdict::Phone)
                m_admitted = *line + '\n' + m_firstLine.takeUnread();
        }
    }
    if (isDecided()) {
        m_firstLine.clear();
        m_opening.clear();
    }
    return m_verdict;
}
