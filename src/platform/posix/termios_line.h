// A serial line on a Linux host (termios): raw mode, the frame a UART's
// line control value selects, and the standard speeds.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <optional>

namespace platform {

struct LineSpeed {
    unsigned bitsPerSecond;
    speed_t code;
};

// The speeds a host line can be set to, slowest first.
inline constexpr std::array<LineSpeed, 17> lineSpeeds{{
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
}};

// The standard speed nearest to 115200 / divisor (divisor 0 counts as 1).
LineSpeed speedForDivisor(std::uint16_t divisor);

// The code of exactly this speed, if it is a standard one.
std::optional<speed_t> speedCode(unsigned bitsPerSecond);

// The c_cflag bits of data bits, stop bits and parity (stick parity as
// CMSPAR) that a line control register value selects; frameMask covers them.
tcflag_t frameFlags(std::uint8_t lineControl);
inline constexpr tcflag_t frameMask = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

// Raw bytes both ways: no input or output processing, no echo or signals,
// no flow control, the modem lines ignored and left as they are at the end
// (no HUPCL).  A read returns what is waiting, and on a non-blocking
// descriptor fails with EAGAIN when nothing is.  Speed and frame stay.
void makeRaw(termios& t);

// tcsetattr at once, made again when a signal interrupts it.
int setAttributes(int fd, const termios& t);

}  // namespace platform
