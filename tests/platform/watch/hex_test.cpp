/*
 * Checks hex conversion in both directions, for single digits and for fixed-width text, including
 * the input that parsing has to refuse.
 */
#include "platform/watch/hex.h"

#include <gtest/gtest.h>

namespace {

TEST(Hex, DigitsBothWays) {
    for (unsigned v = 0; v < 16; ++v) {
        const char upper = platform::hexDigitChar(v);
        EXPECT_EQ(platform::hexDigitValue(upper), static_cast<int>(v));
        const char lower = static_cast<char>(upper >= 'A' ? upper - 'A' + 'a' : upper);
        EXPECT_EQ(platform::hexDigitValue(lower), static_cast<int>(v));
    }
    EXPECT_EQ(std::string(1, platform::hexDigitChar(0x1F)), "F");  // only the low four bits
    // Mostly the direct neighbours of the valid ranges, such as '/' before '0' and ':' after '9',
    // where an off-by-one bound would show.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', 'x'})
        EXPECT_EQ(platform::hexDigitValue(c), -1) << int(c);
}

TEST(Hex, FixedWidthTextAndParsing) {
    struct Case {
        unsigned value;
        int digits;
        const char* text;
    };
    // Short values are padded with zeros and long ones lose their high digits: 0x1AB in two digits
    // is "AB".
    const Case cases[] = {{0, 4, "0000"}, {0x3FD, 4, "03FD"}, {0xFFFF, 4, "FFFF"}, {0x0A, 2, "0A"}, {0x1AB, 2, "AB"}};
    for (const Case& k : cases)
        EXPECT_EQ(platform::hexText(k.value, k.digits), k.text) << k.value;
    std::string line = "at ";
    platform::appendHex(line, 0xBEEF, 4);
    EXPECT_EQ(line, "at BEEF");

    EXPECT_EQ(platform::parseHex("03fd", 4), 0x3FDu);
    EXPECT_EQ(platform::parseHex("Ab", 2), 0xABu);
    // The length must match exactly, and "0x3F" has four characters but fails on the x.
    for (const char* bad : {"3FD", "03FD0", "03 D", "0x3F", ""})
        EXPECT_FALSE(platform::parseHex(bad, 4)) << bad;
}

}  // namespace
