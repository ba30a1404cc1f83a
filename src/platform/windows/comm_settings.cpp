/*
 * Translates UART register values into comm API settings, and the API's error flags into line
 * status bits, on plain data without system calls. Settings start from what the driver reports, so
 * that fields not decided here keep its values, and settingsTaken judges what it reports after the
 * change. Errors wait in a PendingLineErrors until one received byte carries them off.
 */
#include "platform/windows/comm_settings.h"

#include <array>

namespace platform {

CommSettings lineSettings(CommSettings current, std::uint16_t divisor, std::uint8_t lineControl) {
    CommSettings s = current;
    s.baudRate = standardSpeed(divisor);
    // The low two bits, 0 to 3, select 5 to 8 data bits.
    s.byteSize = static_cast<std::uint8_t>(5 + (lineControl & 0x03));
    if (lineControl & 0x04)
        s.stopBits = s.byteSize == 5 ? one5StopBits : twoStopBits;
    else
        s.stopBits = oneStopBit;
    // Bit 3 enables parity, bit 4 picks the even column and bit 5 the stick table: 0x1B gives 8
    // data bits with even parity, 0x3B the same with space parity.
    if (lineControl & 0x08) {
        static constexpr std::uint8_t normal[] = {oddParity, evenParity};
        static constexpr std::uint8_t stick[] = {markParity, spaceParity};
        const int even = (lineControl >> 4) & 1;
        s.parity = (lineControl & 0x20) ? stick[even] : normal[even];
        s.fParity = true;
    } else {
        s.parity = noParity;
        s.fParity = false;
    }
    s.fBinary = true;
    s.fOutX = s.fInX = s.fOutxCtsFlow = s.fOutxDsrFlow = s.fDsrSensitivity = false;
    s.fNull = s.fErrorChar = s.fAbortOnError = false;
    if (s.fRtsControl == controlHandshake || s.fRtsControl == controlToggle)
        s.fRtsControl = controlEnable;
    if (s.fDtrControl == controlHandshake)
        s.fDtrControl = controlEnable;
    return s;
}

CommSettings rawLineSettings(const CommSettings& current) {
    // The divisor 12 is only a filler, as the speed is replaced on the next line; 0x03 supplies
    // the 8 data bits, no parity and one stop bit that remain when the frame is not known.
    CommSettings s = lineSettings(current, 12, 0x03);
    s.baudRate = current.baudRate;
    const bool frameKnown = current.byteSize >= 5 && current.byteSize <= 8 && current.parity <= spaceParity &&
                            current.stopBits <= twoStopBits;
    if (frameKnown) {
        s.byteSize = current.byteSize;
        s.parity = current.parity;
        s.stopBits = current.stopBits;
        s.fParity = current.parity != noParity;
    }
    return s;
}

bool settingsTaken(const CommSettings& wanted, const CommSettings& applied) {
    if (applied.baudRate != wanted.baudRate)
        return false;
    if (applied.fOutX || applied.fInX || applied.fOutxCtsFlow || applied.fOutxDsrFlow || applied.fDsrSensitivity ||
        applied.fRtsControl == controlHandshake || applied.fDtrControl == controlHandshake)
        return false;
    const bool noParityShown = applied.parity == noParity || applied.parity > spaceParity;
    // With 7 data bits and even parity wanted, a report of 8 and none passes here; with 8 and none
    // wanted, the full comparison below still applies, stop bits included.
    const bool frameless =
        applied.byteSize == 8 && noParityShown && (wanted.byteSize != 8 || wanted.parity != noParity);
    if (frameless)
        return true;
    return applied.byteSize == wanted.byteSize && applied.parity == wanted.parity &&
           applied.stopBits == wanted.stopBits;
}

std::uint8_t lineErrorBits(std::uint32_t commErrors) {
    std::uint8_t bits = 0;
    if (commErrors & (commOverrun | commRxOver))
        bits |= lineOverrun;
    if (commErrors & commRxParity)
        bits |= lineParityError;
    if (commErrors & commFrame)
        bits |= lineFramingError;
    if (commErrors & commBreak)
        bits |= lineBreakReceived;
    return bits;
}

ReceivedByte takeWithErrors(PendingLineErrors& pending, std::uint8_t value) {
    // Copied before the clearing, so the errors mark exactly one byte.
    const ReceivedByte byte{value, pending.bits};
    pending.bits = 0;
    return byte;
}

std::optional<ReceivedByte> breakWithoutByte(PendingLineErrors& pending) {
    // Errors held without a break stay for the next byte that arrives.
    if (!(pending.bits & lineBreakReceived))
        return std::nullopt;
    return takeWithErrors(pending, 0x00);
}

std::string commDevicePath(std::string_view name) {
    if (name.starts_with("\\\\.\\") || name.starts_with("\\\\?\\"))
        return std::string(name);
    // COM10 and above open only with this prefix; it works for the lower ports too.
    return "\\\\.\\" + std::string(name);
}

}  // namespace platform
