/*
 * Checks the translation of serial port register values into termios settings: a divisor into a
 * line speed, a line control byte into frame flags, and the raw mode that must leave both alone.
 * It works on values and termios structures only, so no serial device is needed.
 */
#include "platform/posix/termios_line.h"

#include <gtest/gtest.h>

namespace {

TEST(TermiosLine, DivisorGivesTheNearestStandardSpeed) {
    struct Case {
        std::uint16_t divisor;
        unsigned bitsPerSecond;
    };
    // The exact rows follow 115200 / divisor: 12 gives 9600. 13 gives about 8862, nearest to 9600;
    // 0xFFFF gives under 2 and ends at the lowest speed, 50. A divisor of 0 counts as 1.
    const Case cases[] = {{1, 115200},  {0, 115200}, {12, 9600}, {384, 300}, {2304, 50},
                          {0xFFFF, 50}, {13, 9600},  {64, 1800}, {858, 134}};
    for (const Case& k : cases) {
        const platform::LineSpeed s = platform::speedForDivisor(k.divisor);
        EXPECT_EQ(s.bitsPerSecond, k.bitsPerSecond) << k.divisor;
        EXPECT_EQ(platform::speedCode(s.bitsPerSecond), s.code) << k.divisor;
    }
    EXPECT_EQ(platform::speedCode(9600), B9600);
    EXPECT_EQ(platform::speedCode(115200), B115200);
    // Unlike speedForDivisor, speedCode does not round.
    EXPECT_FALSE(platform::speedCode(9601));
    EXPECT_FALSE(platform::speedCode(0));
}

TEST(TermiosLine, LineControlSelectsTheFrame) {
    struct Case {
        std::uint8_t lineControl;
        tcflag_t flags;
    };
    // 0x1B is 0x03 (eight bits) + 0x08 (parity) + 0x10 (even); 0x0A lacks 0x10, hence PARODD.
    const Case cases[] = {
        {0x03, CS8},
        {0x0A, CS7 | PARENB | PARODD},
        {0x1B, CS8 | PARENB},
        {0x07, CS8 | CSTOPB},
        {0x2B, CS8 | PARENB | PARODD | CMSPAR},  // mark
        {0x3B, CS8 | PARENB | CMSPAR},           // space
        {0x00, CS5},
        {0x43, CS8},  // the break bit is no frame bit
    };
    for (const Case& k : cases) {
        EXPECT_EQ(platform::frameFlags(k.lineControl), k.flags) << int(k.lineControl);
        EXPECT_EQ(platform::frameFlags(k.lineControl) & ~platform::frameMask, 0u) << int(k.lineControl);
    }
}

TEST(TermiosLine, RawKeepsSpeedAndFrameAndDropsEveryProcessing) {
    termios t{};
    t.c_iflag = ICRNL | IXON | ISTRIP | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag = CS7 | PARENB | HUPCL | CRTSCTS;
    cfsetospeed(&t, B1200);
    platform::makeRaw(t);
    EXPECT_EQ(t.c_iflag, 0u);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_cflag & (HUPCL | CRTSCTS), 0u);
    // Neither was set above, so makeRaw has to switch them on.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & platform::frameMask, tcflag_t(CS7 | PARENB));
    EXPECT_EQ(cfgetospeed(&t), B1200);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

}  // namespace
