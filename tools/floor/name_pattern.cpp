/*
 * Checks a file name pattern, fills in its fields and finds a name that is not taken yet. The
 * check comes first: expansion reports no errors and relies on braces being paired and field names
 * being known. freeName then works on the expanded name and leaves the question of what is taken
 * to its caller.
 */
#include "floor/name_pattern.h"

#include <array>

namespace kfloor {

namespace {

constexpr std::array<std::string_view, 4> fieldNames = {"machine", "port", "date", "time"};

bool plainCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

std::string_view fieldValue(std::string_view name, const NameFields& f) {
    if (name == "machine")
        return f.machine;
    if (name == "port")
        return f.port;
    if (name == "date")
        return f.date;
    // The time is what remains, because the check lets no name through that is not in fieldNames.
    return f.time;
}

}  // namespace

std::string checkNamePattern(std::string_view pattern) {
    if (pattern.empty())
        return "the pattern is empty";
    if (pattern.size() > maxNameLength)
        return "the pattern is longer than " + std::to_string(maxNameLength) + " characters";
    if (pattern[0] == '.' || pattern[0] == '-')
        return "a name may not begin with '.' or '-'";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '{') {
            const std::size_t close = pattern.find('}', i);
            if (close == std::string_view::npos)
                return "a '{' without its '}'";
            const std::string_view name = pattern.substr(i + 1, close - i - 1);
            bool known = false;
            for (std::string_view f : fieldNames)
                known = known || f == name;
            if (!known)
                return "unknown field {" + std::string(name) + "}; the fields are {machine}, {port}, {date} and {time}";
            // Moves to the closing brace, and the loop then steps past it, so the field's own
            // characters are not checked as plain ones.
            i = close;
        } else if (!plainCharacter(c)) {
            return std::string("the character '") + c + "' cannot be in a name; use letters, digits, '.', '-' and '_'";
        }
    }
    return "";
}

std::string expandNamePattern(std::string_view pattern, const NameFields& fields) {
    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // npos stands for both a plain character and a '{' that is never closed; either is copied
        // as it is.
        const std::size_t close = pattern[i] == '{' ? pattern.find('}', i) : std::string_view::npos;
        if (close == std::string_view::npos) {
            name += pattern[i];
            continue;
        }
        name += fieldValue(pattern.substr(i + 1, close - i - 1), fields);
        i = close;
    }
    return name;
}

std::string freeName(const std::string& name, const std::function<bool(const std::string&)>& taken) {
    if (!taken(name))
        return name;
    // M3.TXT splits into M3 and .TXT, so its second name is M3-2.TXT. A name with no dot, or with
    // its only dot in front, is all stem and gets the number at its end.
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string end = stem.size() == name.size() ? std::string() : name.substr(dot);
    // Ends only when taken answers false, so the caller's function must do so for some number.
    for (unsigned n = 2;; ++n) {
        std::string candidate = stem;
        candidate += "-";
        candidate += std::to_string(n);
        candidate += end;
        if (!taken(candidate))
            return candidate;
    }
}

}  // namespace kfloor
