/*
 * Translates UART register values into termios terms, the divisor into a speed and the line
 * control byte into frame flags, and prepares and applies raw settings for a serial descriptor.
 */
#include "platform/posix/termios_line.h"

#include <cerrno>

#include "platform/uart/uart_model.h"

namespace platform {

LineSpeed speedForDivisor(std::uint16_t divisor) {
    const unsigned bitsPerSecond = standardSpeed(divisor);
    // A speed without a termios code gets B115200, while bitsPerSecond keeps the computed value.
    return {bitsPerSecond, speedCode(bitsPerSecond).value_or(B115200)};
}

std::optional<speed_t> speedCode(unsigned bitsPerSecond) {
    for (const LineSpeed& s : lineSpeeds)
        if (s.bitsPerSecond == bitsPerSecond)
            return s.code;
    return std::nullopt;
}

// For example 0x1A gives CS7 and PARENB without PARODD: 7 data bits, even parity, one stop bit.
tcflag_t frameFlags(std::uint8_t lineControl) {
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tcflag_t flags = sizes[lineControl & 0x03];
    if (lineControl & 0x04)
        flags |= CSTOPB;
    if (lineControl & 0x08) {
        flags |= PARENB;
        if (!(lineControl & 0x10))
            flags |= PARODD;  // odd; with stick parity: mark
        if (lineControl & 0x20)
            flags |= CMSPAR;
    }
    return flags;
}

void makeRaw(termios& t) {
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // Without HUPCL, closing the line does not drop its modem control signals.
    t.c_cflag &= ~(HUPCL | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

int setAttributes(int fd, const termios& t) {
    int r;
    while ((r = ::tcsetattr(fd, TCSANOW, &t)) != 0 && errno == EINTR) {
    }
    return r;
}

}  // namespace platform
