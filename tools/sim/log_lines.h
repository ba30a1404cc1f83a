// The lines of the --log file: each port access on the bus, each byte on a
// serial line, with the time since the simulator started.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ports/bus_codec.h"

namespace sim {

// Milliseconds since start with microseconds, the direction and the two hex
// fields, with the LF: e.g. "1234.567 in 03FD 61\n".
std::string formatAccessLog(std::int64_t sinceStartNs, const platform::BusRequest& access, std::uint8_t value);
// A byte on the serial line, e.g. "12.034 recv 01\n" or "12.540 sent 2A\n".
std::string formatLineLog(std::int64_t sinceStartNs, bool sent, std::uint8_t value);
// A line setting an RFC 2217 client made, e.g. "0.812 set SET-BAUDRATE 9600\n".
std::string formatSettingLog(std::int64_t sinceStartNs, const std::string& setting);

}  // namespace sim
