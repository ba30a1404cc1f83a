// The settling-delay number: optional sign, decimal or "$" hexadecimal,
// signed 32-bit, and 0 for anything malformed.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

#include "driver/command_line.h"

namespace {

// The limits come from the type, so the table's edge rows sit exactly on them: 2147483647 is
// accepted and 2147483648 gives 0.
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

struct Number {
    const char* text;
    std::int32_t value;
};
// GoogleTest finds this by argument-dependent lookup and prints the text in place of the raw bytes
// of the struct.
void PrintTo(const Number& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// A malformed text and a real zero give the same result, so a caller cannot tell them apart.
// Hexadecimal digits fill the 32 bits first and the sign applies afterwards: "$FFFFFFFF" is -1, so
// "-$FFFFFFFF" is 1, and "-$80000000" wraps to itself.
const Number numbers[] = {
    // decimal
    {"500", 500},
    {"+500", 500},
    {"-5", -5},
    {"0", 0},
    {"-0", 0},
    {"007", 7},
    {"2147483647", int32Max},
    {"-2147483648", int32Min},
    {"00000000002147483647", int32Max},
    // hexadecimal: all 32 bits are the pattern, "-" negates it
    {"$1F4", 500},
    {"$1f4", 500},
    {"+$1F4", 500},
    {"$7FFFFFFF", int32Max},
    {"$80000000", int32Min},
    {"$FFFFFFFF", -1},
    {"-$1", -1},
    {"-$FFFFFFFF", 1},
    {"-$80000000", int32Min},
    {"$000000001", 1},
    // malformed
    {"200ms", 0},
    {"abc", 0},
    {"+", 0},
    {"-", 0},
    {"$", 0},
    {"+$", 0},
    {"", 0},
    {"2147483648", 0},
    {"-2147483649", 0},
    {"99999999999999999999", 0},
    {"$100000000", 0},
    {"$1G", 0},
    {"$-1", 0},
    {"--5", 0},
    {"+-5", 0},
    {"5+", 0},
    {"0x10", 0},
    {"1F4", 0},
};

class NumberRule : public ::testing::TestWithParam<Number> {};

TEST_P(NumberRule, GivesTheValueOrZero) {
    EXPECT_EQ(kfetch::parseNumber(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Table, NumberRule, ::testing::ValuesIn(numbers));

}  // namespace
