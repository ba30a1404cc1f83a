/*
 * Parses bounded decimal fields and upper-cases text without regard to locale.
 */
#include "floor/text_fields.h"

#include <charconv>

namespace kfloor {

bool decimal(std::string_view text, unsigned max, unsigned& value) {
    // Nine digits reach at most 999999999, which fits a 32-bit unsigned; leading zeros count
    // towards the nine.
    if (text.empty() || text.size() > 9)
        return false;
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v > max)
        return false;
    value = v;
    return true;
}

std::string upper(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace kfloor
