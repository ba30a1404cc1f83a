// The device-bus protocol, both ends: one request line per port access,
// answered by one reply line before the next request.
//   in AAAA        answered  VV
//   out AAAA VV    answered  ok
// AAAA is the port address as four hexadecimal digits, VV a byte as two.
// Lines end with LF; the functions here format and parse a line without it.
// What is written is upper case; what is read may be either case, and a
// request line may end with CR.  A line that is not a request is answered
// "err".
//
// Two requests more, which a server need not know (it answers them "err"):
//   hello            answered  hello WORD...   the further requests it knows
//   reads AAAA NNNN  answered  VV KKKK         (see below)
//                          or  VV KKKK WW
// `reads` reads the line status register at AAAA up to NNNN times (1 to
// FFFF, hexadecimal) in a row, as NNNN `in AAAA` would, and stops at the
// first read that shows a byte or a line error (any of bits 0 to 4) or a
// value other than the first read's.  "VV KKKK": all KKKK (= NNNN) reads
// gave VV.  "VV KKKK WW": KKKK reads (fewer than NNNN, maybe none) gave VV,
// then one more gave WW, and the reads stopped there; with KKKK 0 the
// server writes WW for VV too.  A client sends `reads` only to a server
// whose hello named the word "reads".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char busLineEnd = '\n';

struct BusRequest {
    bool isOut = false;
    std::uint16_t address = 0;
    std::uint8_t value = 0;  // the byte to write (out only)
    bool operator==(const BusRequest&) const = default;
};

std::string formatBusRequest(const BusRequest& request);
std::optional<BusRequest> parseBusRequest(std::string_view line);

// The reply to an in request, and the value in one.
std::string formatInReply(std::uint8_t value);
std::optional<std::uint8_t> parseInReply(std::string_view line);

// The reply to an out request, and whether a line is one.
inline constexpr std::string_view okReply = "ok";
bool isOutReply(std::string_view line);

inline constexpr std::string_view errorReply = "err";

inline constexpr std::string_view helloRequest = "hello";
inline constexpr std::string_view statusReadsWord = "reads";
// The hello reply of a server that knows `reads`.
std::string formatHelloReply();
// Whether a hello reply names `word`; nullopt when the line is no hello reply.
std::optional<bool> helloNames(std::string_view line, std::string_view word);

// Status reads in a row: those bits of a line status that end them.
inline constexpr std::uint8_t statusReadsStop = 0x1F;

struct StatusReads {
    std::uint16_t address = 0;
    std::uint16_t count = 1;
    bool operator==(const StatusReads&) const = default;
};

std::string formatStatusReads(const StatusReads& request);
std::optional<StatusReads> parseStatusReads(std::string_view line);

struct StatusReadsReply {
    std::uint8_t repeated = 0;         // VV
    std::uint16_t count = 0;           // KKKK: the reads that gave VV
    std::optional<std::uint8_t> then;  // WW: the read that stopped them
    bool operator==(const StatusReadsReply&) const = default;
};

std::string formatStatusReadsReply(const StatusReadsReply& reply);
// Parses a reply and checks it against its request: nullopt when it is
// malformed or cannot belong to it.
std::optional<StatusReadsReply> parseStatusReadsReply(std::string_view line, const StatusReads& request);

}  // namespace platform
