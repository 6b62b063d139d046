#pragma once

#include "InputRecords.h"

#include <QChar>
#include <QString>

#include <variant>

// A command line from the phone as a value, before anything is done with it. Parsing has no
// side effects; the caller executes the result.
namespace Command {

struct Ignored
{
    bool operator==(const Ignored &) const = default;
};
struct StreamStart
{
    bool operator==(const StreamStart &) const = default;
};
struct StreamStop
{
    bool operator==(const StreamStop &) const = default;
};
struct Hello
{
    bool operator==(const Hello &) const = default;
};
struct Disconnect
{
    bool operator==(const Disconnect &) const = default;
};
struct MoveAbsolute
{
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const MoveAbsolute &) const = default;
};
struct PressLeft
{
    bool operator==(const PressLeft &) const = default;
};
struct ReleaseLeft
{
    bool operator==(const ReleaseLeft &) const = default;
};
struct KeyCombo
{
    QString combo;
    bool operator==(const KeyCombo &) const = default;
};
struct MoveRelative
{
    int dx = 0;
    int dy = 0;
    bool operator==(const MoveRelative &) const = default;
};
struct ConfigureStream
{
    int profile = 0;
    bool operator==(const ConfigureStream &) const = default;
};
struct Scroll
{
    int delta = 0;
    bool horizontal = false;
    bool operator==(const Scroll &) const = default;
};
struct Click
{
    MouseButton button = MouseButton::Left;
    bool operator==(const Click &) const = default;
};
struct TypeText
{
    QString text;
    bool operator==(const TypeText &) const = default;
};
struct NamedKey
{
    QString name;
    bool operator==(const NamedKey &) const = default;
};
struct TypeCharacter
{
    QChar ch;
    bool operator==(const TypeCharacter &) const = default;
};

} // namespace Command

using ParsedCommand =
    std::variant<Command::Ignored, Command::StreamStart, Command::StreamStop, Command::Hello,
                 Command::Disconnect, Command::MoveAbsolute, Command::PressLeft,
                 Command::ReleaseLeft, Command::KeyCombo, Command::MoveRelative,
                 Command::ConfigureStream, Command::Scroll, Command::Click, Command::TypeText,
                 Command::NamedKey, Command::TypeCharacter>;

// Classifies one command line (without its terminator). Lines that match no command, or whose
// arguments do not fit their command, give Command::Ignored.
ParsedCommand parseCommand(const QString &line);
