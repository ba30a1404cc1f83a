/*
 * Checks the line-based text form of in and out requests, their answers and the log lines. Parsing
 * takes hex digits in either case but is strict about keyword, spacing and digit count; formatting
 * writes upper-case digits and ends the line. A round trip from line to request and back ties the
 * two together.
 */
#include <gtest/gtest.h>

#include "sim/bus_protocol.h"

namespace {

TEST(BusProtocol, ParsesRequestsInEitherCase)
{
    struct Case {
        const char* line;
        bool isOut;
        std::uint16_t address;
        std::uint8_t value;
    };
    // An in request carries no value and parses with 0; a carriage return at the end of a line is
    // accepted.
    const Case cases[] = {
        {"in 03FD", false, 0x03FD, 0},
        {"in 03fd", false, 0x03FD, 0},
        {"in FFFF", false, 0xFFFF, 0},
        {"out 03F8 0a", true, 0x03F8, 0x0A},
        {"out 037A 2C\r", true, 0x037A, 0x2C},
        {"out 0000 FF", true, 0x0000, 0xFF},
    };
    for (const Case& k : cases) {
        std::optional<sim::BusRequest> r = sim::parseBusRequest(k.line);
        // ASSERT ends the test here, since the lines below dereference the optional.
        ASSERT_TRUE(r) << k.line;
        EXPECT_EQ(r->isOut, k.isOut) << k.line;
        EXPECT_EQ(r->address, k.address) << k.line;
        EXPECT_EQ(r->value, k.value) << k.line;
    }
}

TEST(BusProtocol, RejectsMalformedLines)
{
    // An address has exactly four digits and a value exactly two, so 3FD and 1FF both fail, as do
    // a doubled or trailing space and an upper-case keyword.
    for (const char* line : {"", "in", "in ", "in 3FD", "in 03FDX", "in 03FD ", "in  03FD",
                             "IN 03FD", "out 03F8", "out 03F8 1", "out 03F8 1FF",
                             "out 03F8 GG", "out 03F8  0A", "inp 03FD", "in 0x3F"})
        EXPECT_FALSE(sim::parseBusRequest(line)) << '"' << line << '"';
}

TEST(BusProtocol, FormatsAnswersRequestsAndLogLinesInUpperCase)
{
    EXPECT_EQ(sim::formatInAnswer(0x0A), "0A\n");
    EXPECT_EQ(sim::formatInAnswer(0xFF), "FF\n");
    EXPECT_EQ(sim::outAnswer, "ok\n");
    EXPECT_EQ(sim::formatBusRequest({false, 0x3fd, 0}), "in 03FD\n");
    EXPECT_EQ(sim::formatBusRequest({true, 0x2f8, 0xab}), "out 02F8 AB\n");
    for (const char* line : {"in 03FD", "out 02F8 AB"})
        EXPECT_EQ(sim::formatBusRequest(*sim::parseBusRequest(line)), std::string(line) + "\n");

    // The last three digits of the time are cut, not rounded: 12'540'999 below gives 12.540 and
    // not 12.541.
    EXPECT_EQ(sim::formatAccessLog(1'234'567'890, {false, 0x3FD, 0}, 0x61),
              "1234.567 in 03FD 61\n");
    EXPECT_EQ(sim::formatAccessLog(5'000, {true, 0x37A, 0x2C}, 0x2C), "0.005 out 037A 2C\n");
    EXPECT_EQ(sim::formatLineLog(12'034'000, false, 0x01), "12.034 recv 01\n");
    EXPECT_EQ(sim::formatLineLog(12'540'999, true, 0x2A), "12.540 sent 2A\n");
}

}  // namespace
