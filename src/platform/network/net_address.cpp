/*
 * Turns "HOST:PORT" text into a host and a port number, and back. A leading '[' selects the IPv6
 * branch and anything else is split at its last colon; both branches leave a host and a port text
 * that meet at one port check. Hosts are judged by their characters alone, so one that passes may
 * still not resolve. The first check that fails sets the reason and ends the parse.
 */
#include "platform/network/net_address.h"

#include <algorithm>

namespace platform {

namespace {

constexpr unsigned highestPort = 65535;

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool isIpv6Character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// Hexadecimal groups with colons (an IPv4 tail allowed), then perhaps a
// zone after '%' ("fe80::1%eth0").
bool looksLikeIpv6(std::string_view host) {
    // Without a '%', find gives npos; the clamp to size() makes the zone empty where substr would
    // throw. A zone found keeps its '%', so "%" alone has size 1 and is refused below.
    const std::string_view zone = host.substr(std::min(host.find('%'), host.size()));
    const std::string_view address = host.substr(0, host.size() - zone.size());
    return address.find(':') != std::string_view::npos &&
           std::all_of(address.begin(), address.end(), isIpv6Character) &&
           (zone.empty() || (zone.size() > 1 && std::all_of(zone.begin() + 1, zone.end(), isNameCharacter)));
}

// Decimal digits only, no sign, no spaces; nullopt when out of range.
std::optional<unsigned> parsePort(std::string_view text) {
    // Five digits at most keep the sum below 100000, so it cannot overflow. Leading zeros count:
    // "00080" is 80, "000080" is refused.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > highestPort)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<NetAddress> parseNetAddress(std::string_view text, PortZero portZero, std::string& reason) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            reason = "no ] after the IPv6 address";
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        if (!looksLikeIpv6(host)) {
            reason = "not an IPv6 address in brackets";
            return std::nullopt;
        }
        if (close + 1 >= text.size() || text[close + 1] != ':') {
            reason = "no :PORT after the address";
            return std::nullopt;
        }
        port = text.substr(close + 2);
    } else {
        // The last colon splits, so "::1:5000" leaves the host "::1", whose own colon then earns
        // the hint about brackets.
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            reason = "no :PORT after the host";
            return std::nullopt;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            reason = "an IPv6 address needs brackets, as in [::1]:PORT";
            return std::nullopt;
        }
        // all_of holds for an empty range, hence the separate test for an empty host.
        if (host.empty() || !std::all_of(host.begin(), host.end(), isNameCharacter)) {
            reason = host.empty() ? "no host before :PORT" : "not a host name or address";
            return std::nullopt;
        }
    }
    const std::optional<unsigned> number = parsePort(port);
    if (!number || (*number == 0 && portZero == PortZero::refused)) {
        reason = portZero == PortZero::refused ? "the port is not a number from 1 to 65535"
                                               : "the port is not a number from 0 to 65535";
        return std::nullopt;
    }
    return NetAddress{std::string(host), static_cast<std::uint16_t>(*number)};
}

std::string formatNetAddress(const NetAddress& address) {
    // The parser lets a colon into a host only from brackets, so a colon here means they must go
    // back.
    const bool ipv6 = address.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

}  // namespace platform
