#pragma once

// Input records shaped like the platform's INPUT structures, with the published flag
// values. Kept free of Qt and of any platform header: the Windows sink is compiled on
// its own with MinGW-w64.

#include <cstdint>

enum class MouseButton { Left, Right, Middle };

namespace MouseFlag {
inline constexpr std::uint32_t Move = 0x0001;
inline constexpr std::uint32_t LeftDown = 0x0002;
inline constexpr std::uint32_t LeftUp = 0x0004;
inline constexpr std::uint32_t RightDown = 0x0008;
inline constexpr std::uint32_t RightUp = 0x0010;
inline constexpr std::uint32_t MiddleDown = 0x0020;
inline constexpr std::uint32_t MiddleUp = 0x0040;
inline constexpr std::uint32_t Wheel = 0x0800;
inline constexpr std::uint32_t HWheel = 0x1000;
inline constexpr std::uint32_t Absolute = 0x8000;
} // namespace MouseFlag

namespace KeyFlag {
inline constexpr std::uint32_t ExtendedKey = 0x0001;
inline constexpr std::uint32_t KeyUp = 0x0002;
inline constexpr std::uint32_t Unicode = 0x0004;
} // namespace KeyFlag

struct MouseRecord
{
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::uint32_t mouseData = 0; // signed wheel delta in two's complement
    std::uint32_t dwFlags = 0;
    bool operator==(const MouseRecord &) const = default;
};

struct KeyboardRecord
{
    std::uint16_t wVk = 0;
    std::uint16_t wScan = 0; // the UTF-16 code unit in Unicode records
    std::uint32_t dwFlags = 0;
    bool operator==(const KeyboardRecord &) const = default;
};

struct InputRecord
{
    enum class Type : std::uint32_t { Mouse = 0, Keyboard = 1 };

    Type type = Type::Mouse;
    MouseRecord mi;
    KeyboardRecord ki;

    static constexpr InputRecord mouse(MouseRecord m) { return {Type::Mouse, m, {}}; }
    static constexpr InputRecord keyboard(KeyboardRecord k) { return {Type::Keyboard, {}, k}; }
    bool operator==(const InputRecord &) const = default;
};
