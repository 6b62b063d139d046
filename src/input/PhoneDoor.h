#pragma once

#include "LineSplitter.h"

#include <QByteArray>
#include <QByteArrayView>

#include <utility>

// Decides whether a new link speaks as a phone, from the bytes it opens with. A link is a
// phone's only once its first complete line is a line of the command language; before that it
// holds nothing. Anything else is turned away as early as it shows: a first byte that cannot
// begin a command (a TLS record, an SSLv2 hello, binary), the start of an HTTP request line
// (seen before its line feed), a first line over the cap, or a first line that is not a command,
// an empty one included. Blanks around the first line are allowed, as on every line. While
// undecided it holds at most a line's worth of bytes, whatever comes. Pure: no I/O, no clock.
class PhoneDoor
{
public:
    enum class Verdict {
        Undecided,    // nothing to judge by yet
        Phone,        // the first line is a command: the link is a phone's
        WebRequest,   // an HTTP request line: a browser or a web page, not a phone
        NotText,      // a first byte no command begins with: TLS, SSLv2, binary, another protocol
        UnknownLine,  // a first line that is not a command
        OverlongLine, // a first line over the cap
    };

    static constexpr qsizetype maxLineBytes = LineSplitter::defaultMaxLineBytes;

    // Takes the next bytes the link sent, as they arrived. Once decided, the verdict stays and
    // later bytes are not looked at.
    Verdict take(QByteArrayView bytes);
    // Once the link is a phone's: its first line, its line feed and whatever came after it, for
    // the transport to frame as usual. Empty after the first call.
    QByteArray takeAdmitted() { return std::exchange(m_admitted, {}); }
    Verdict verdict() const { return m_verdict; }
    bool isDecided() const { return m_verdict != Verdict::Undecided; }

    // Judges the first bytes of a link after any blanks, before its line feed.
    static Verdict judgeOpening(QByteArrayView opening);
    // Judges a complete first line, without its line feed.
    static Verdict judgeFirstLine(QByteArrayView line);

private:
    // The most of the opening that is ever needed: a method token, a space and one more byte.
    static constexpr qsizetype openingBytes = 40;

    LineSplitter m_firstLine{maxLineBytes};
    QByteArray m_opening;
    QByteArray m_admitted;
    Verdict m_verdict = Verdict::Undecided;
};
