#include "platform/ports/bus_codec.h"

#include "platform/watch/hex.h"

namespace platform {

std::string formatBusRequest(const BusRequest& request) {
    std::string line = request.isOut ? "out " : "in ";
    appendHex(line, request.address, 4);
    if (request.isOut) {
        line += ' ';
        appendHex(line, request.value, 2);
    }
    return line;
}

std::optional<BusRequest> parseBusRequest(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    BusRequest request;
    if (line.starts_with("in ")) {
        line.remove_prefix(3);
    } else if (line.starts_with("out ")) {
        request.isOut = true;
        line.remove_prefix(4);
    } else {
        return std::nullopt;
    }
    const std::optional<unsigned> address = parseHex(line.substr(0, 4), 4);
    if (!address)
        return std::nullopt;
    request.address = static_cast<std::uint16_t>(*address);
    line.remove_prefix(4);
    if (!request.isOut)
        return line.empty() ? std::optional(request) : std::nullopt;
    if (!line.starts_with(' '))
        return std::nullopt;
    const std::optional<unsigned> value = parseHex(line.substr(1), 2);
    if (!value)
        return std::nullopt;
    request.value = static_cast<std::uint8_t>(*value);
    return request;
}

std::string formatInReply(std::uint8_t value) { return hexText(value, 2); }

std::optional<std::uint8_t> parseInReply(std::string_view line) {
    const std::optional<unsigned> value = parseHex(line, 2);
    if (!value)
        return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

bool isOutReply(std::string_view line) {
    return line.size() == 2 && (line[0] == 'o' || line[0] == 'O') && (line[1] == 'k' || line[1] == 'K');
}

}  // namespace platform
