#pragma once

#include "CommandParser.h"
#include "InputInjector.h"

#include <type_traits>
#include <variant>

// Hands the input part of a parsed command to the injector, as the dispatcher does, without
// its state (the held button) or its transports. For programs that measure or fuzz the
// command path on its own.
inline void injectParsedCommand(const ParsedCommand &parsed, InputInjector &injector)
{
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
        parsed);
}
