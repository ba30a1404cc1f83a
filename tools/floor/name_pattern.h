// File names from the --name pattern: {machine}, {port}, {date}, {time} and
// plain characters.  The names go to kfetch as its first parameter, which
// has no quoting and is taken relative to its current folder, so a pattern
// may hold only letters, digits, '.', '-' and '_' besides the fields.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kfloor {

struct NameFields {
    std::string machine;  // "M3", or the port ("COM1") for the line with no box
    std::string port;     // "COM1"
    std::string date;     // "20261224"
    std::string time;     // "020304"
};

inline constexpr std::size_t maxNameLength = 120;

// Why the pattern cannot be used, or empty when it can.
std::string checkNamePattern(std::string_view pattern);

// The pattern with its fields filled in (the pattern must have passed the check).
std::string expandNamePattern(std::string_view pattern, const NameFields& fields);

// The name itself when taken(name) is false, else the first of NAME-2.EXT,
// NAME-3.EXT, ... (the number goes before the last dot) that is free.
std::string freeName(const std::string& name, const std::function<bool(const std::string&)>& taken);

}  // namespace kfloor
