// Any bytes as a command line: parsed, then built into records as the application would, into
// a sink that keeps only counts. Must never crash, and the work must stay in proportion to the
// line's length.

#include "CommandParser.h"
#include "InputInjector.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace {

class CountingSink : public InputSink
{
public:
    void send(std::span<const InputRecord> batch) override { records += batch.size(); }
    std::size_t records = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString line =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    CountingSink sink;
    InputInjector injector(sink);
    std::visit(
        [&injector](const auto &command) {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, Command::MoveAbsolute>)
                injector.moveAbsolute(command.x, command.y);
            else if constexpr (std::is_same_v<T, Command::MoveRelative>)
                injector.moveRelative(command.dx, command.dy);
            else if constexpr (std::is_same_v<T, Command::PressLeft>)
                injector.pressLeftButton();
            else if constexpr (std::is_same_v<T, Command::ReleaseLeft>)
                injector.releaseLeftButton();
            else if constexpr (std::is_same_v<T, Command::Click>)
                injector.clickButton(command.button);
            else if constexpr (std::is_same_v<T, Command::Scroll>)
                injector.scrollWheel(command.delta, command.horizontal);
            else if constexpr (std::is_same_v<T, Command::KeyCombo>)
                injector.sendKeyCombo(command.combo);
            else if constexpr (std::is_same_v<T, Command::NamedKey>)
                injector.sendNamedKey(command.name);
            else if constexpr (std::is_same_v<T, Command::TypeCharacter>)
                injector.typeCharacter(command.ch);
            else if constexpr (std::is_same_v<T, Command::TypeText>)
                injector.typeText(command.text);
        },
        parseCommand(line));
    // At most one press and one release per UTF-16 unit of the line.
    if (sink.records > 2 * static_cast<std::size_t>(line.size()) + 2)
        std::abort();
    return 0;
}
