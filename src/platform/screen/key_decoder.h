// Turns the bytes a terminal sends for key presses into PC keys: characters
// as their code page 437 code, keys without one (arrows, Home, End, PgUp,
// PgDn, Ins, Del, F1-F12) as 0 and the PC scan code.  Pure: time comes in
// as a parameter, so tests need not sleep.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/host/devices.h"

namespace platform {

// PC scan codes of keys without a character code.
namespace scan {
inline constexpr std::uint8_t f1 = 59, f10 = 68, f11 = 133, f12 = 134;
inline constexpr std::uint8_t home = 71, up = 72, pageUp = 73, left = 75, right = 77;
inline constexpr std::uint8_t end = 79, down = 80, pageDown = 81, insert = 82, del = 83;
inline constexpr std::uint8_t shiftTab = 15, ctrlAt = 3;
}  // namespace scan

inline constexpr unsigned defaultEscTimeoutMs = 30;

// Bytes of an escape sequence or a UTF-8 character that is not complete yet.
struct KeyDecoder {
    unsigned escTimeoutMs = defaultEscTimeoutMs;
    std::array<std::uint8_t, 16> held{};
    std::size_t heldCount = 0;
    std::uint64_t lastByteMs = 0;
};

using KeyQueue = std::deque<Key>;

// Feeds one byte that arrived at `nowMs`; finished keys are appended to `keys`.
// Characters: printable and control bytes as their code, with Backspace
// (0x7F or 0x08) as 8 and NUL as 0 + 3; typed UTF-8 as its code page 437
// byte where one exists.  Escape sequences of xterm, tmux and the Linux
// console (normal and application cursor modes, modifiers ignored) as
// 0 + scan code; unknown sequences are dropped whole.
void decodeKeyByte(KeyDecoder& decoder, std::uint8_t byte, std::uint64_t nowMs, KeyQueue& keys);

// Settles what is held once no byte followed it within the timeout: a lone
// Esc becomes the key 0x1B, anything else held is dropped.
void decodeKeyTimeout(KeyDecoder& decoder, std::uint64_t nowMs, KeyQueue& keys);

// When decodeKeyTimeout will settle the held bytes, or nothing if none are held.
std::optional<std::uint64_t> keyDecoderDeadline(const KeyDecoder& decoder);

}  // namespace platform
