/*
 * Turns one line of phone text into a ParsedCommand value, comparing it with whole words and
 * prefixes in a fixed order until the first match returns. Prefixes with structured arguments go
 * to a helper, which reads them through views into the trimmed line, so nothing is copied until a
 * command keeps text. Whatever matches nothing ends as Command::Ignored.
 */
#include "CommandParser.h"

#include "Protocol.h"

#include <QStringList>

namespace {

// Out-of-range and malformed numbers count as 0, as the phone's protocol has always had it.
int toIntOrZero(QStringView text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

float toFloatOrZero(QStringView text)
{
    bool ok = false;
    const float value = text.toFloat(&ok);
    return ok ? value : 0.0f;
}

ParsedCommand parseAbsolute(QStringView args)
{
    // Empty fields are kept by the split: "ABS:0.5," has two fields and gives x 0.5, y 0, while
    // "ABS:0.5" has one and is ignored.
    const QList<QStringView> fields = args.split(u',');
    if (fields.size() != 2)
        return Command::Ignored{};
    return Command::MoveAbsolute{toFloatOrZero(fields[0]), toFloatOrZero(fields[1])};
}

ParsedCommand parseRelative(QStringView s)
{
    // "DX:5,DY:-3" splits into "DX:5" and "DY:-3", and dropping three characters from each leaves
    // 5 and -3.
    if (s.startsWith(u"DX:") && s.contains(u",DY:")) {
        const QList<QStringView> fields = s.split(u',');
        if (fields.size() != 2)
            return Command::Ignored{};
        return Command::MoveRelative{toIntOrZero(fields[0].mid(3)), toIntOrZero(fields[1].mid(3))};
    }
    if (s.startsWith(u"MOUSE:")) {
        const QList<QStringView> fields = s.mid(6).split(u',');
        if (fields.size() != 2)
            return Command::Ignored{};
        return Command::MoveRelative{toIntOrZero(fields[0]), toIntOrZero(fields[1])};
    }
    return Command::Ignored{};
}

ParsedCommand parseScreen(QStringView args)
{
    bool ok = false;
    const int profile = args.toInt(&ok, 10);
    // Unlike the move fields, a malformed number is not turned into 0 here, because 0 would pass
    // on as a profile.
    if (!ok)
        return Command::Ignored{};
    return Command::ConfigureStream{profile};
}

ParsedCommand parseScroll(QStringView s, bool horizontal)
{
    // A comma wins over a colon, so "SCROLL,120" and "SCROLL:120" both give 120. With neither, the
    // delta is 0 and the line is ignored.
    qsizetype start = s.indexOf(u',');
    if (start < 0)
        start = s.indexOf(u':');
    const int delta = start < 0 ? 0 : toIntOrZero(s.mid(start + 1));
    if (delta == 0)
        return Command::Ignored{};
    return Command::Scroll{delta, horizontal};
}

} // namespace

ParsedCommand parseCommand(const QString &line)
{
    // This copy must outlive every view taken from it below; commands that carry text make their
    // own QString.
    const QString trimmed = line.trimmed();
    const QStringView s(trimmed);
    if (s.isEmpty())
        return Command::Ignored{};

    if (s == QLatin1String(Protocol::streamStart))
        return Command::StreamStart{};
    if (s == QLatin1String(Protocol::streamStop))
        return Command::StreamStop{};
    if (s == QLatin1String(Protocol::clientHello))
        return Command::Hello{};
    if (s == QLatin1String(Protocol::serverDisconnect) ||
        s == QLatin1String(Protocol::clientDisconnect))
        return Command::Disconnect{};
    if (s.startsWith(u"ABS:"))
        return parseAbsolute(s.mid(4));
    // These whole words must be tested before the "MOUSE:" prefix below, or "MOUSE:DOWN" would be
    // read as a move with one field and ignored.
    if (s == u"BTN:DOWN" || s == u"MOUSE:DOWN" || s == u"BTN:LEFT_DOWN")
        return Command::PressLeft{};
    if (s == u"BTN:UP" || s == u"MOUSE:UP" || s == u"BTN:LEFT_UP")
        return Command::ReleaseLeft{};
    if (s.startsWith(u"COMBO:"))
        return Command::KeyCombo{s.mid(6).toString()};
    if (s.startsWith(u"DX:") || s.startsWith(u"MOUSE:"))
        return parseRelative(s);
    if (s.startsWith(u"SCREEN:"))
        return parseScreen(s.mid(7));
    if (s.startsWith(u"SCROLL"))
        return parseScroll(s, false);
    if (s.startsWith(u"HSCROLL"))
        return parseScroll(s, true);
    if (s == u"BTN:LEFT" || s == u"BTN,LEFT")
        return Command::Click{MouseButton::Left};
    if (s == u"BTN:RIGHT" || s == u"BTN,RIGHT")
        return Command::Click{MouseButton::Right};
    if (s == u"BTN:MIDDLE" || s == u"BTN,MIDDLE")
        return Command::Click{MouseButton::Middle};
    if (s.startsWith(u"TEXT:")) {
        if (s.size() == 5)
            return Command::Ignored{};
        return Command::TypeText{s.mid(5).toString()};
    }
    if (s.startsWith(u"KEY:"))
        return Command::NamedKey{s.mid(4).toString()};
    if (s.startsWith(u"C:")) {
        // At least one character must follow the prefix before at(2) may be read; of "C:ab" only
        // "a" is taken.
        if (s.size() < 3)
            return Command::Ignored{};
        return Command::TypeCharacter{s.at(2)};
    }
    return Command::Ignored{};
}
