// Key events of the Windows console as PC keys: a character, or 0 and the
// PC scan code.  Keys without a character are told by their virtual key, as
// some consoles give Esc no character.  No Windows header here, so that the
// mapping can be tested on any host.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host/devices.h"

namespace platform {

// The fields of a console KEY_EVENT_RECORD that the mapping reads.
struct ConsoleKeyEvent {
    bool keyDown = true;
    std::uint16_t virtualKey = 0;
    std::uint16_t scanCode = 0;
    char16_t ch = 0;
    std::uint32_t controlKeys = 0;  // dwControlKeyState
};

// dwControlKeyState bits that the mapping looks at.
inline constexpr std::uint32_t rightAltPressed = 0x0001;
inline constexpr std::uint32_t leftAltPressed = 0x0002;
inline constexpr std::uint32_t rightCtrlPressed = 0x0004;
inline constexpr std::uint32_t leftCtrlPressed = 0x0008;
inline constexpr std::uint32_t shiftPressed = 0x0010;

// The PC key of a key-down event, or nothing (a key release, a modifier on
// its own, a character that code page 437 lacks).  Characters are their
// code page 437 code, modifiers aside: Backspace 8, Enter 13, Tab 9, Esc
// 0x1B, Ctrl-C and Ctrl-Break 3 (which end the run while the break key is
// on), Ctrl and a letter its control code, Ctrl-@ 0 and 3.  Arrows, Home,
// End, PgUp, PgDn, Ins, Del, F1-F12 and Shift-Tab are 0 and the scan code.
std::optional<Key> pcKey(const ConsoleKeyEvent& event);

}  // namespace platform
