/*
 * Formats and parses the lines of the device bus, for the client and the server end. The parsers
 * take a line from the front, field by field, and accept it only when nothing is left over, so a
 * line with extra text is refused as a whole. Nothing is kept between calls; a run reply is the
 * one line that is also checked against its request.
 */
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
    // A line that is too short yields a shorter field here. parseHex has to refuse it, because
    // remove_prefix(4) below needs four characters to be there.
    const std::optional<unsigned> address = parseHex(line.substr(0, 4), 4);
    if (!address)
        return std::nullopt;
    request.address = static_cast<std::uint16_t>(*address);
    line.remove_prefix(4);
    if (!request.isOut)
        return line.empty() ? std::optional(request) : std::nullopt;
    if (!line.starts_with(' '))
        return std::nullopt;
    // The whole rest is handed over, not just two characters, so that "out 03F8 411" fails instead
    // of writing 41.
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

namespace {

// "AAAA" of exactly `digits` hexadecimal digits, then a space or the end.
std::optional<unsigned> takeHexField(std::string_view& line, std::size_t digits) {
    const std::optional<unsigned> value = parseHex(line.substr(0, digits), digits);
    if (!value)
        return std::nullopt;
    line.remove_prefix(digits);
    if (!line.empty()) {
        if (line[0] != ' ')
            return std::nullopt;
        line.remove_prefix(1);
        // A space promises another field, so "03F8 " is refused. Callers can therefore take an
        // empty rest to mean that the line ended right after this field.
        if (line.empty())
            return std::nullopt;
    }
    return value;
}

// Upper and lower case ASCII letters differ only in bit 5: 'R' (0x52) and 'r' (0x72) both become
// 0x72.
bool sameWordIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    return true;
}

}  // namespace

std::string formatHelloReply() { return std::string(helloRequest) + " " + std::string(statusReadsWord); }

std::optional<bool> helloNames(std::string_view line, std::string_view word) {
    const std::string_view first = line.substr(0, line.find(' '));
    if (!sameWordIgnoringCase(first, helloRequest))
        return std::nullopt;
    line.remove_prefix(first.size());
    bool named = false;
    while (!line.empty()) {
        // What is left here starts with a space, because each word was cut off just before one.
        // "hello reads" goes from " reads" to "reads" to empty, which ends the loop.
        line.remove_prefix(1);  // the space before each word
        const std::string_view next = line.substr(0, line.find(' '));
        named = named || sameWordIgnoringCase(next, word);
        line.remove_prefix(next.size());
    }
    return named;
}

std::string formatStatusReads(const StatusReads& request) {
    std::string line(statusReadsWord);
    line += ' ';
    appendHex(line, request.address, 4);
    line += ' ';
    appendHex(line, request.count, 4);
    return line;
}

std::optional<StatusReads> parseStatusReads(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (!line.starts_with("reads "))
        return std::nullopt;
    line.remove_prefix(6);
    const std::optional<unsigned> address = takeHexField(line, 4);
    // An empty rest means that the count is missing.
    if (!address || line.empty())
        return std::nullopt;
    const std::optional<unsigned> count = takeHexField(line, 4);
    // A count of 0 asks for no read at all and could have no reply, so it is refused.
    if (!count || *count == 0 || !line.empty())
        return std::nullopt;
    return StatusReads{static_cast<std::uint16_t>(*address), static_cast<std::uint16_t>(*count)};
}

std::string formatStatusReadsReply(const StatusReadsReply& reply) {
    // With no repeated read, the stopping value stands in both places: count 0 and then 0x61 give
    // "61 0000 61", whatever `repeated` holds.
    std::string line = hexText(reply.count == 0 && reply.then ? *reply.then : reply.repeated, 2);
    line += ' ';
    appendHex(line, reply.count, 4);
    if (reply.then) {
        line += ' ';
        appendHex(line, *reply.then, 2);
    }
    return line;
}

std::optional<StatusReadsReply> parseStatusReadsReply(std::string_view line, const StatusReads& request) {
    StatusReadsReply reply;
    const std::optional<unsigned> repeated = takeHexField(line, 2);
    if (!repeated || line.empty())
        return std::nullopt;
    const std::optional<unsigned> count = takeHexField(line, 4);
    if (!count)
        return std::nullopt;
    reply.repeated = static_cast<std::uint8_t>(*repeated);
    reply.count = static_cast<std::uint16_t>(*count);
    if (!line.empty()) {
        const std::optional<unsigned> then = takeHexField(line, 2);
        if (!then || !line.empty())
            return std::nullopt;
        reply.then = static_cast<std::uint8_t>(*then);
    }
    // The reads that gave VV showed no byte and no error; all were made
    // unless one more stopped them, which then showed something else.
    if (reply.count > 0 && (reply.repeated & statusReadsStop) != 0)
        return std::nullopt;
    // Without a stopping value all the reads must have been made: to a request for 0010, "60 0010"
    // is accepted and "60 000F" is not.
    if (!reply.then)
        return reply.count == request.count ? std::optional(reply) : std::nullopt;
    // The stopping read is one of those asked for, so at most one fewer than the request can come
    // before it.
    if (reply.count >= request.count)
        return std::nullopt;
    // A read equal to the ones before it would not have stopped them, so "60 0005 60" is refused.
    // With count 0 the two values are the same by rule and are not compared.
    if (reply.count > 0 && *reply.then == reply.repeated)
        return std::nullopt;
    return reply;
}

}  // namespace platform
