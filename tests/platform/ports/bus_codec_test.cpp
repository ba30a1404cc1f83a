/*
 * Checks the text protocol for port access: a request line reads or writes one port, and the reply
 * is a two-digit value, ok or err. Both directions of the codec are tested alone and then against
 * each other. Parsers return an empty optional for a line they do not accept, and the formatted
 * text carries no line end.
 */
#include "platform/ports/bus_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::BusRequest;

TEST(BusCodec, ParsesRequestsInEitherCase) {
    struct Case {
        const char* line;
        BusRequest request;
    };
    // A trailing CR is dropped from a request, and an in request has the value 0.
    const Case cases[] = {
        {"in 03FD", {false, 0x03FD, 0}},         {"in 03fd", {false, 0x03FD, 0}},
        {"in FFFF", {false, 0xFFFF, 0}},         {"out 03F8 0a", {true, 0x03F8, 0x0A}},
        {"out 037A 2C\r", {true, 0x037A, 0x2C}}, {"out 0000 FF", {true, 0x0000, 0xFF}},
    };
    for (const Case& k : cases) {
        std::optional<BusRequest> r = platform::parseBusRequest(k.line);
        ASSERT_TRUE(r) << k.line;
        EXPECT_EQ(r->isOut, k.request.isOut) << k.line;
        EXPECT_EQ(r->address, k.request.address) << k.line;
        EXPECT_EQ(r->value, k.request.value) << k.line;
    }
}

TEST(BusCodec, RejectsMalformedRequests) {
    // Widths are fixed at four digits for the address and two for the value, with single spaces
    // between. The hex digits may have either case, but the word must be in lower case.
    for (const char* line : {"", "in", "in ", "in 3FD", "in 03FDX", "in 03FD ", "in  03FD", "IN 03FD", "out 03F8",
                             "out 03F8 1", "out 03F8 1FF", "out 03F8 GG", "out 03F8  0A", "inp 03FD", "in 0x3F"})
        EXPECT_FALSE(platform::parseBusRequest(line)) << '"' << line << '"';
}

TEST(BusCodec, FormatsRequestsAndRepliesInUpperCase) {
    EXPECT_EQ(platform::formatInReply(0x0A), "0A");
    EXPECT_EQ(platform::formatInReply(0xFF), "FF");
    EXPECT_EQ(platform::okReply, "ok");
    EXPECT_EQ(platform::errorReply, "err");
    // 0x3FD is padded to four digits, because the parser refuses "in 3FD".
    EXPECT_EQ(platform::formatBusRequest({false, 0x3fd, 0}), "in 03FD");
    EXPECT_EQ(platform::formatBusRequest({true, 0x2f8, 0xab}), "out 02F8 AB");
    EXPECT_EQ(platform::busLineEnd, '\n');
}

// What one end writes, the other reads back as it was meant.
TEST(BusCodec, EachEndReadsWhatTheOtherWrites) {
    for (const BusRequest& request : {BusRequest{false, 0x0000, 0}, BusRequest{false, 0x3FD, 0},
                                      BusRequest{true, 0x37A, 0xE0}, BusRequest{true, 0xFFFF, 0x00}}) {
        const std::string line = platform::formatBusRequest(request);
        EXPECT_EQ(platform::parseBusRequest(line), request) << line;
    }
    // The counter is wider than a byte on purpose: a std::uint8_t would wrap from 255 to 0 and the
    // loop would not end.
    for (unsigned value = 0; value <= 0xFF; ++value)
        EXPECT_EQ(platform::parseInReply(platform::formatInReply(static_cast<std::uint8_t>(value))), value);
    EXPECT_TRUE(platform::isOutReply(platform::okReply));
}

TEST(BusCodec, RepliesAreReadInEitherCaseAndNothingElse) {
    struct Case {
        const char* line;
        std::optional<std::uint8_t> inValue;
        bool outReply;
    };
    // Replies are stricter than requests about the end of the line: "61\r" is refused. "err" is
    // neither a value nor an ok, so both parsers turn it down.
    const Case cases[] = {
        {"61", 0x61, false},           {"aB", 0xAB, false},          {"ok", std::nullopt, true},
        {"OK", std::nullopt, true},    {"oK", std::nullopt, true},   {"", std::nullopt, false},
        {"6", std::nullopt, false},    {"061", std::nullopt, false}, {"6G", std::nullopt, false},
        {"61\r", std::nullopt, false}, {"err", std::nullopt, false}, {"ok ", std::nullopt, false},
        {"o", std::nullopt, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(platform::parseInReply(k.line), k.inValue) << '"' << k.line << '"';
        EXPECT_EQ(platform::isOutReply(k.line), k.outReply) << '"' << k.line << '"';
    }
}

}  // namespace
