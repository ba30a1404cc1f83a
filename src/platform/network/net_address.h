// A TCP peer as an operator writes it: "HOST:PORT", where HOST is a name,
// an IPv4 address or an IPv6 address in brackets ("[::1]:5000").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct NetAddress {
    std::string host;        // without the brackets of an IPv6 address
    std::uint16_t port = 0;  // 1..65535; 0 only where the caller allowed it
};

// Whether port 0 ("any free port", for a listener) is taken.
enum class PortZero { refused, allowed };

// The address `text` stands for, or nullopt with `reason` set to a line
// fragment saying what is wrong with it.
std::optional<NetAddress> parseNetAddress(std::string_view text, PortZero portZero, std::string& reason);

// "HOST:PORT" again, brackets around an IPv6 address.
std::string formatNetAddress(const NetAddress& address);

}  // namespace platform
