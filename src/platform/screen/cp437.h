// Code page 437, the PC's character set, as Unicode: every one of the 256
// bytes is a glyph, the control bytes 0x01-0x1F and 0x7F included, so a
// screen byte never reaches a terminal as a control character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The glyph of a screen byte.  0x00 is a blank, as on the PC.
char32_t cp437Glyph(std::uint8_t byte);

// The byte whose glyph is `glyph` (0x01-0xFF), or nothing.
std::optional<std::uint8_t> cp437FromUnicode(char32_t glyph);

// Longest UTF-8 form of one code point.
inline constexpr std::size_t utf8MaxBytes = 4;

// Writes the UTF-8 form of `code` into `out` (room for utf8MaxBytes);
// returns the number of bytes written.  Does not allocate.
std::size_t encodeUtf8(char32_t code, char* out);

// Code page 437 text as UTF-8.
std::string cp437ToUtf8(std::string_view cp437);

}  // namespace platform
