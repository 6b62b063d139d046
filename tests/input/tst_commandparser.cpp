/*
 * Checks parseCommand against a table of lines and the command that each must yield, then against
 * lines thousands of characters long. The data function fills a line column and an expected
 * column, and Qt Test runs the function of the same name once per row. When a comparison fails,
 * toString visits the variant to name the command and its fields. Rows share no state, so their
 * order does not matter.
 */
#include "CommandParser.h"

#include <QTest>

// Lets the variant be the type of a test data column, which addColumn and QFETCH need as a known
// meta type.
Q_DECLARE_METATYPE(ParsedCommand)

namespace Command {
// Found by QCOMPARE through argument-dependent lookup, so a failure shows both commands.
char *toString(const ParsedCommand &command)
{
    const QString text = std::visit(
        [](const auto &c) -> QString {
            using T = std::decay_t<decltype(c)>;
            // The chain is resolved at compile time for each alternative. Its last branch reads
            // c.ch, so an alternative added without a branch of its own stops the build unless it
            // too has a fitting ch.
            if constexpr (std::is_same_v<T, Ignored>)
                return QStringLiteral("Ignored");
            else if constexpr (std::is_same_v<T, StreamStart>)
                return QStringLiteral("StreamStart");
            else if constexpr (std::is_same_v<T, StreamStop>)
                return QStringLiteral("StreamStop");
            else if constexpr (std::is_same_v<T, Hello>)
                return QStringLiteral("Hello");
            else if constexpr (std::is_same_v<T, Disconnect>)
                return QStringLiteral("Disconnect");
            else if constexpr (std::is_same_v<T, MoveAbsolute>)
                return QStringLiteral("MoveAbsolute(%1, %2)").arg(c.x).arg(c.y);
            else if constexpr (std::is_same_v<T, PressLeft>)
                return QStringLiteral("PressLeft");
            else if constexpr (std::is_same_v<T, ReleaseLeft>)
                return QStringLiteral("ReleaseLeft");
            else if constexpr (std::is_same_v<T, KeyCombo>)
                return QStringLiteral("KeyCombo(%1)").arg(c.combo);
            else if constexpr (std::is_same_v<T, MoveRelative>)
                return QStringLiteral("MoveRelative(%1, %2)").arg(c.dx).arg(c.dy);
            else if constexpr (std::is_same_v<T, ConfigureStream>)
                return QStringLiteral("ConfigureStream(%1)").arg(c.profile);
            else if constexpr (std::is_same_v<T, Scroll>)
                return QStringLiteral("Scroll(%1, %2)").arg(c.delta).arg(c.horizontal);
            else if constexpr (std::is_same_v<T, Click>)
                return QStringLiteral("Click(%1)").arg(static_cast<int>(c.button));
            else if constexpr (std::is_same_v<T, TypeText>)
                return QStringLiteral("TypeText(%1)").arg(c.text);
            else if constexpr (std::is_same_v<T, NamedKey>)
                return QStringLiteral("NamedKey(%1)").arg(c.name);
            else
                return QStringLiteral("TypeCharacter(U+%1)").arg(c.ch.unicode(), 4, 16);
        },
        command);
    // The UTF-8 temporary ends with this statement, so the text is duplicated; Qt Test later frees
    // the copy with delete[].
    return qstrdup(text.toUtf8().constData());
}
} // namespace Command

using namespace Command;

class TestCommandParser : public QObject
{
    Q_OBJECT

private slots:
    void parseCommand_line_givesCommand_data();
    void parseCommand_line_givesCommand();
    void parseCommand_veryLongLines_stayBounded();
};

void TestCommandParser::parseCommand_line_givesCommand_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<ParsedCommand>("expected");

    // Taking ParsedCommand by value turns a plain StreamStart or Click into the variant first.
    // Streaming the bare alternative would not match the type of the expected column.
    const auto row = [](const char *name, const QString &line, ParsedCommand expected) {
        QTest::newRow(name) << line << expected;
    };

    // Control commands are exact matches.
    row("stream start", "STREAM:START", StreamStart{});
    row("stream stop", "STREAM:STOP", StreamStop{});
    row("hello", "CLIENT_HELLO", Hello{});
    row("hello with suffix", "CLIENT_HELLO!", Ignored{});
    row("server disconnect", "SERVER_DISCONNECT", Disconnect{});
    row("client disconnect", "CLIENT_DISCONNECT", Disconnect{});
    row("empty", "", Ignored{});
    // Trimming leaves an empty line here, so it ends like the row above.
    row("blanks only", " \t\r\n", Ignored{});
    row("unknown", "HELLO", Ignored{});

    // Outer whitespace goes, case matters.
    row("trimmed click", "  BTN:LEFT\r", Click{MouseButton::Left});
    row("lower-case click", "btn:left", Ignored{});
    row("mixed-case click", "Btn:Left", Ignored{});

    // 0.5 and 0.25 have exact binary forms, so the parsed floats can be compared without a
    // tolerance.
    row("abs", "ABS:0.5,0.25", MoveAbsolute{0.5f, 0.25f});
    row("abs one field", "ABS:0.5", Ignored{});
    // The comma count decides, not the content: one comma makes two fields, and the empty second
    // one reads as 0. Without a comma, or with two, the line is ignored.
    row("abs trailing comma", "ABS:0.5,", MoveAbsolute{0.5f, 0.0f});
    row("abs three fields", "ABS:0.1,0.2,0.3", Ignored{});
    row("abs not numbers", "ABS:a,b", MoveAbsolute{0.0f, 0.0f});

    row("btn down", "BTN:DOWN", PressLeft{});
    row("mouse down", "MOUSE:DOWN", PressLeft{});
    row("btn left down", "BTN:LEFT_DOWN", PressLeft{});
    row("btn up", "BTN:UP", ReleaseLeft{});
    row("mouse up", "MOUSE:UP", ReleaseLeft{});
    row("btn left up", "BTN:LEFT_UP", ReleaseLeft{});

    row("combo", "COMBO:ctrl+c", KeyCombo{"ctrl+c"});
    // An empty combination is still a command here; it is the injector that turns it into no
    // input.
    row("combo empty", "COMBO:", KeyCombo{""});
    row("combo keeps inner text", "COMBO: a + b", KeyCombo{" a + b"});

    row("mouse move", "MOUSE:10,-4", MoveRelative{10, -4});
    row("mouse one field", "MOUSE:10", Ignored{});
    row("mouse trailing comma", "MOUSE:10,", MoveRelative{10, 0});
    row("mouse not numbers", "MOUSE:x,y", MoveRelative{0, 0});
    // 2147483648 is one above the largest int and counts as 0, while -2147483648 just fits. The
    // expected value is written as -2147483647 - 1 because the literal 2147483648 does not fit an
    // int and would narrow inside the braces.
    row("mouse out of range", "MOUSE:2147483648,-2147483648", MoveRelative{0, -2147483647 - 1});
    row("mouse three fields", "MOUSE:1,2,3", Ignored{});
    row("dx form", "DX:5,DY:-2", MoveRelative{5, -2});
    row("dx without dy", "DX:5", Ignored{});
    row("dx three fields", "DX:1,DY:2,3", Ignored{});
    row("dx form wins over mouse", "DX:7,DY:8", MoveRelative{7, 8});

    row("screen high", "SCREEN:1", ConfigureStream{1});
    row("screen seven", "SCREEN:7", ConfigureStream{7});
    row("screen low", "SCREEN:0", ConfigureStream{0});
    row("screen empty", "SCREEN:", Ignored{});
    row("screen word", "SCREEN:hd", Ignored{});
    // An overflowing profile drops the whole line, unlike a MOUSE field, which falls back to 0.
    // The same goes for an empty or non-numeric profile.
    row("screen out of range", "SCREEN:99999999999", Ignored{});

    row("scroll alone", "SCROLL", Ignored{});
    // A zero delta gives the same result as no delta at all, so no scroll command with 0 comes out
    // of this form.
    row("scroll zero", "SCROLL:0", Ignored{});
    row("scroll colon", "SCROLL:-120", Scroll{-120, false});
    row("scroll comma", "SCROLL,-120", Scroll{-120, false});
    row("hscroll", "HSCROLL:240", Scroll{240, true});
    // With a comma present, the delta is what follows the first comma, so 5 wins over 1. The next
    // row has no comma, so the text after the first colon is read; "1:5" is not a number and the
    // line is ignored.
    row("scroll after first comma", "SCROLL:1,5", Scroll{5, false});
    row("scroll after first colon", "SCROLL:1:5", Ignored{});
    row("scroll not a number", "SCROLL:up", Ignored{});

    row("click left comma form", "BTN,LEFT", Click{MouseButton::Left});
    row("click right", "BTN:RIGHT", Click{MouseButton::Right});
    row("click right comma form", "BTN,RIGHT", Click{MouseButton::Right});
    row("click middle", "BTN:MIDDLE", Click{MouseButton::Middle});
    row("click middle comma form", "BTN,MIDDLE", Click{MouseButton::Middle});
    row("click with suffix", "BTN:LEFTX", Ignored{});

    row("text", "TEXT:Hi", TypeText{"Hi"});
    row("text alone", "TEXT:", Ignored{});
    row("text comma and colon", "TEXT:a,b:c", TypeText{"a,b:c"});
    row("text leading blanks kept", "TEXT:  x", TypeText{"  x"});
    // The line's outer whitespace is trimmed before the text is cut out. Blanks at the end are
    // therefore lost, while those after the prefix sit inside the line and survive.
    row("text trailing blanks gone", "TEXT:x  ", TypeText{"x"});
    row("text looks like a command", "TEXT:MOUSE:1,2", TypeText{"MOUSE:1,2"});

    row("key", "KEY:VOLUME_UP", NamedKey{"VOLUME_UP"});
    // An empty key name still gives a command, whereas the empty TEXT and C forms are ignored.
    row("key alone", "KEY:", NamedKey{""});
    row("key letter", "KEY:a", NamedKey{"a"});

    row("char", "C:x", TypeCharacter{QChar(u'x')});
    row("char only first", "C:xyz", TypeCharacter{QChar(u'x')});
    row("char alone", "C:", Ignored{});
    row("char accented", QStringLiteral("C:\u00e9"), TypeCharacter{QChar(0x00E9)});
    // U+1F600 is two UTF-16 units, 0xD83D and 0xDE00. This form takes one unit, so just the first
    // half comes back.
    row("char high surrogate", QStringLiteral("C:\U0001F600"), TypeCharacter{QChar(0xD83D)});
}

void TestCommandParser::parseCommand_line_givesCommand()
{
    QFETCH(QString, line);
    QFETCH(ParsedCommand, expected);
    // Equality of variants needs the same alternative as well as equal fields, so a Click can't
    // pass for a PressLeft.
    QCOMPARE(parseCommand(line), expected);
}

void TestCommandParser::parseCommand_veryLongLines_stayBounded()
{
    // Lines as long as a transport lets through: a result, never a crash; texts come back
    // whole, numbers that overflow count as 0.
    const QString longText(9000, QChar(u'x'));
    QCOMPARE(parseCommand("TEXT:" + longText), ParsedCommand(TypeText{longText}));
    QCOMPARE(parseCommand("MOUSE:" + QString(9000, QChar(u'9')) + ",1"),
             ParsedCommand(MoveRelative{0, 1}));
    // 9000 commas make 9001 empty fields, which is not two, so the line is ignored rather than
    // read as zeros.
    QCOMPARE(parseCommand("ABS:" + QString(9000, QChar(u','))), ParsedCommand(Ignored{}));
}

QTEST_GUILESS_MAIN(TestCommandParser)
#include "tst_commandparser.moc"
