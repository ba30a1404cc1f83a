// The device-bus protocol, both ends: one request line per port access,
// answered by one reply line before the next request.
//   in AAAA        answered  VV
//   out AAAA VV    answered  ok
// AAAA is the port address as four hexadecimal digits, VV a byte as two.
// Lines end with LF; the functions here format and parse a line without it.
// What is written is upper case; what is read may be either case, and a
// request line may end with CR.  A line that is not a request is answered
// "err".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char kBusLineEnd = '\n';

struct BusRequest {
    bool isOut = false;
    std::uint16_t address = 0;
    std::uint8_t value = 0;   // the byte to write (out only)
    bool operator==(const BusRequest&) const = default;
};

std::string formatBusRequest(const BusRequest& request);
std::optional<BusRequest> parseBusRequest(std::string_view line);

// The reply to an in request, and the value in one.
std::string formatInReply(std::uint8_t value);
std::optional<std::uint8_t> parseInReply(std::string_view line);

// The reply to an out request, and whether a line is one.
inline constexpr std::string_view kOutReply = "ok";
bool isOutReply(std::string_view line);

inline constexpr std::string_view kErrorReply = "err";

}  // namespace platform
