/*
 * Builds the text of log entries and writes nothing itself. Each formatter puts timeField first
 * and the LF last.
 */
#include "sim/log_lines.h"

#include "platform/watch/hex.h"

namespace sim {

namespace {

std::string timeField(std::int64_t sinceStartNs) {
    const std::int64_t us = sinceStartNs / 1000;
    // The fraction needs its leading zeros: 12'034'000 ns is 12034 us, whose remainder 34 is
    // padded to "034", giving "12.034". Nanoseconds below a whole microsecond are cut off.
    std::string fraction = std::to_string(us % 1000);
    return std::to_string(us / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

}  // namespace

std::string formatAccessLog(std::int64_t sinceStartNs, const platform::BusRequest& access, std::uint8_t value) {
    return timeField(sinceStartNs) + (access.isOut ? " out " : " in ") + platform::hexText(access.address, 4) + " " +
           platform::hexText(value, 2) + "\n";
}

std::string formatLineLog(std::int64_t sinceStartNs, bool sent, std::uint8_t value) {
    return timeField(sinceStartNs) + (sent ? " sent " : " recv ") + platform::hexText(value, 2) + "\n";
}

std::string formatSettingLog(std::int64_t sinceStartNs, const std::string& setting) {
    return timeField(sinceStartNs) + " set " + setting + "\n";
}

}  // namespace sim
