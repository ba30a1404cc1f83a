// A serial line on a Windows host (the comm API), as plain data: the device
// control block fields that a UART's divisor and line control value select,
// the check of what the driver took, and the error flags of ClearCommError
// as line status bits.  No Windows header here, so that it can be tested on
// any host; the field names follow the DCB's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/uart/uart_model.h"

namespace platform {

// DCB Parity, StopBits, fRtsControl and fDtrControl values.
inline constexpr std::uint8_t noParity = 0, oddParity = 1, evenParity = 2, markParity = 3, spaceParity = 4;
inline constexpr std::uint8_t oneStopBit = 0, one5StopBits = 1, twoStopBits = 2;
inline constexpr std::uint8_t controlDisable = 0, controlEnable = 1, controlHandshake = 2, controlToggle = 3;

// ClearCommError error flags.
inline constexpr std::uint32_t commRxOver = 0x0001;
inline constexpr std::uint32_t commOverrun = 0x0002;
inline constexpr std::uint32_t commRxParity = 0x0004;
inline constexpr std::uint32_t commFrame = 0x0008;
inline constexpr std::uint32_t commBreak = 0x0010;

// The DCB fields this host sets and checks.
struct CommSettings {
    std::uint32_t baudRate = 9600;
    std::uint8_t byteSize = 8;
    std::uint8_t parity = noParity;
    std::uint8_t stopBits = oneStopBit;
    bool fBinary = true;
    bool fParity = false;  // check received parity
    // Flow control, all of it off: a transfer carries 0x11 and 0x13 as data.
    bool fOutX = false;
    bool fInX = false;
    bool fOutxCtsFlow = false;
    bool fOutxDsrFlow = false;
    bool fDsrSensitivity = false;
    // Received bytes kept as they came: no NUL dropped, no error character,
    // reads not stopped by an error until it is cleared.
    bool fNull = false;
    bool fErrorChar = false;
    bool fAbortOnError = false;
    std::uint8_t fRtsControl = controlEnable;
    std::uint8_t fDtrControl = controlEnable;
    bool operator==(const CommSettings&) const = default;
};

// `current` (what GetCommState gave) with the speed and frame that the
// divisor and line control value select (5 data bits with two stop bits
// are 1.5 stop bits, as on the UART; stick parity is mark or space), raw
// bytes and every flow control off.  DTR and RTS stay as the driver has
// them, except that their handshake modes, which are flow control, become
// plain on.  The break bit is not part of the DCB.
CommSettings lineSettings(CommSettings current, std::uint16_t divisor, std::uint8_t lineControl);

// `current` made raw, with every flow control off as lineSettings does, its
// speed and frame kept: for the time from opening to the first line control
// write.  A frame field that the driver reports with a value the DCB does
// not have (wine gives a parity it cannot name for a pseudo-terminal that
// an earlier program left with odd parity) becomes 8 data bits, no parity,
// one stop bit, which SetCommState takes.
CommSettings rawLineSettings(const CommSettings& current);

// Did the driver take `wanted`?  `applied` is what GetCommState gives back.
// A line that reports 8 data bits and no parity (or a parity value outside
// the DCB's) although another frame was set carries no frame: a
// pseudo-terminal under wine, which forces 8 data bits and drops the parity
// enable bit.  Its frame is not checked, as on Linux; the speed and flow
// control always are.
bool settingsTaken(const CommSettings& wanted, const CommSettings& applied);

// The line status error bits of ClearCommError's flags: parity, framing,
// overrun (the driver's buffer overflowing counts as one) and break.
std::uint8_t lineErrorBits(std::uint32_t commErrors);

// Errors that ClearCommError reported, held until the byte they came with
// is read: the comm API tells that an error happened, not at which byte,
// so they go with the next byte taken from the line.
struct PendingLineErrors {
    std::uint8_t bits = 0;
};

// The byte `value` with the errors held, which it takes.
ReceivedByte takeWithErrors(PendingLineErrors& pending, std::uint8_t value);

// With no byte waiting: a break that was held, as the 0 byte with the break
// bit that a UART receives for it (taking the errors held); otherwise nothing.
std::optional<ReceivedByte> breakWithoutByte(PendingLineErrors& pending);

// The device name of a serial port: "COM7" and other plain names as
// "\\.\COM7"; a name that already is a device path ("\\.\...", "\\?\...")
// as it is.
std::string commDevicePath(std::string_view name);

}  // namespace platform
