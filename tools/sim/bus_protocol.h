// The device-bus protocol: one request per port access, each one line of
// ASCII ended by LF.
//   "in AAAA"     answered "VV\n"  (the byte read)
//   "out AAAA VV" answered "ok\n"
// AAAA: the port address, four hex digits; VV: a byte, two hex digits.
// Either case is accepted on input; answers are upper case.  A line that is
// not a request is answered "err\n".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct BusRequest {
    bool isOut = false;
    std::uint16_t address = 0;
    std::uint8_t value = 0;  // the byte to write (out only)
};

// The line without its LF; a trailing CR is ignored.
std::optional<BusRequest> parseBusRequest(std::string_view line);

std::string formatBusRequest(const BusRequest& request);  // with the LF
std::string formatInAnswer(std::uint8_t value);           // "VV\n"
inline constexpr std::string_view outAnswer = "ok\n";
inline constexpr std::string_view errorAnswer = "err\n";

// One log line (with LF): milliseconds since start with microseconds,
// the direction and the two hex fields, e.g. "1234.567 in 03FD 61\n".
std::string formatAccessLog(std::int64_t sinceStartNs, const BusRequest& access,
                            std::uint8_t value);
// A byte on the serial line, e.g. "12.034 recv 01\n" or "12.540 sent 2A\n".
std::string formatLineLog(std::int64_t sinceStartNs, bool sent, std::uint8_t value);

}  // namespace sim
