// Hexadecimal digits as the port addresses, bytes and error addresses of the
// PC model are written and read: upper case out, either case in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The upper-case digit for the low four bits of `value`.
constexpr char hexDigitChar(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

// The value of one digit in either case, or -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Appends `value` as exactly `digits` upper-case digits, leading zeros included.
inline void appendHex(std::string& text, unsigned value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        text += hexDigitChar(value >> shift);
}

// `value` as exactly `digits` upper-case digits.
inline std::string hexText(unsigned value, int digits) {
    std::string text;
    appendHex(text, value, digits);
    return text;
}

// The value of a text of exactly `digits` digits in either case; nullopt for
// any other text.
constexpr std::optional<unsigned> parseHex(std::string_view text, std::size_t digits) {
    if (text.size() != digits)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

}  // namespace platform
