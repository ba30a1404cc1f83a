/*
 * Compares log lines with their exact text, in which nanoseconds become milliseconds with three
 * decimals.
 */
#include "sim/log_lines.h"

#include <gtest/gtest.h>

namespace {

TEST(LogLines, AccessesAndLineBytesWithTheirTimeInUpperCase) {
    EXPECT_EQ(sim::formatAccessLog(1'234'567'890, {false, 0x3FD, 0}, 0x61), "1234.567 in 03FD 61\n");
    EXPECT_EQ(sim::formatAccessLog(5'000, {true, 0x37A, 0x2C}, 0x2C), "0.005 out 037A 2C\n");
    EXPECT_EQ(sim::formatAccessLog(0, {true, 0x2F8, 0xab}, 0xab), "0.000 out 02F8 AB\n");
    EXPECT_EQ(sim::formatLineLog(12'034'000, false, 0x01), "12.034 recv 01\n");
    // 12,540,999 ns prints as 12.540: what is below a microsecond is cut off, not rounded up.
    EXPECT_EQ(sim::formatLineLog(12'540'999, true, 0x2A), "12.540 sent 2A\n");
    EXPECT_EQ(sim::formatSettingLog(812'000'000, "SET-BAUDRATE 9600"), "812.000 set SET-BAUDRATE 9600\n");
}

}  // namespace
