/*
 * Translates between the text lines of the device bus and BusRequest values, and formats log
 * lines. Parsing is strict: parseBusRequest checks the length of every field and gives nullopt for
 * any line with missing or extra characters. The formatting functions write upper-case hex and end
 * their lines with LF.
 */
#include "sim/bus_protocol.h"

#include <cstdio>

namespace sim {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Exactly `digits` hex digits.
std::optional<unsigned> parseHex(std::string_view text, std::size_t digits)
{
    if (text.size() != digits)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        // Each digit shifts the value by four bits: "2A" gives 2, then 2 * 16 + 10 = 42. Callers
        // ask for four digits at most, so it cannot overflow.
        value = value * 16 + static_cast<unsigned>(d);
    }
    return value;
}

std::string timeField(std::int64_t sinceStartNs)
{
    // Fractions of a microsecond are cut off: 1234567890 ns becomes 1234567 us and prints as
    // "1234.567".
    long long us = sinceStartNs / 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%03lld", us / 1000, us % 1000);
    return buf;
}

}  // namespace

std::optional<BusRequest> parseBusRequest(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    BusRequest request;
    std::string_view rest;
    if (line.starts_with("in ")) {
        rest = line.substr(3);
    } else if (line.starts_with("out ")) {
        request.isOut = true;
        rest = line.substr(4);
    } else {
        return std::nullopt;
    }
    // substr gives fewer than four characters when the line is short, and parseHex then refuses
    // them. That check is what makes remove_prefix(4) below valid.
    auto address = parseHex(rest.substr(0, 4), 4);
    if (!address)
        return std::nullopt;
    request.address = static_cast<std::uint16_t>(*address);
    rest.remove_prefix(4);
    if (!request.isOut)
        return rest.empty() ? std::optional(request) : std::nullopt;
    // What follows the address must be one space and two digits, as " 2A" in "out 03F8 2A".
    if (rest.size() != 3 || rest[0] != ' ')
        return std::nullopt;
    auto value = parseHex(rest.substr(1), 2);
    if (!value)
        return std::nullopt;
    request.value = static_cast<std::uint8_t>(*value);
    return request;
}

std::string formatBusRequest(const BusRequest& request)
{
    char buf[24];
    if (request.isOut)
        std::snprintf(buf, sizeof buf, "out %04X %02X\n", request.address, request.value);
    else
        std::snprintf(buf, sizeof buf, "in %04X\n", request.address);
    return buf;
}

std::string formatInAnswer(std::uint8_t value)
{
    // Two digits, the LF and the terminating null fill this exactly.
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X\n", value);
    return buf;
}

std::string formatAccessLog(std::int64_t sinceStartNs, const BusRequest& access,
                            std::uint8_t value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, " %s %04X %02X\n", access.isOut ? "out" : "in",
                  access.address, value);
    return timeField(sinceStartNs) + buf;
}

std::string formatLineLog(std::int64_t sinceStartNs, bool sent, std::uint8_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, " %s %02X\n", sent ? "sent" : "recv", value);
    return timeField(sinceStartNs) + buf;
}

}  // namespace sim
