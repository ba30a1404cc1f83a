// What the port accesses show of the serial line and the switch box: the
// port as the program set it up, the box's selection, and the phase of the
// exchange (waiting for the machine, receiving, line silent) with its line
// errors.  Made from the accesses alone, whatever backend answers them, and
// kept free of time sources: every call is given the time it stands for.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

using LineTime = std::chrono::steady_clock::time_point;

// After this long without a byte, a line that has sent bytes counts as silent.
constexpr std::chrono::seconds lineSilentAfter{1};

struct LineErrorCounts {
    unsigned parity = 0;
    unsigned framing = 0;
    unsigned overrun = 0;
    bool operator==(const LineErrorCounts&) const = default;
};

struct UartSeen {
    std::uint8_t divisorLow = 0x0C;
    std::uint8_t divisorHigh = 0x00;
    std::uint8_t lineControl = 0x03;
    bool programmed = false;   // a divisor was written
    bool byteWaiting = false;  // the last status read showed a byte
    std::string device;        // what stands behind it, as the host named it
};

struct LineView {
    std::array<UartSeen, 4> uarts{};
    int line = -1;  // the UART whose status the program reads (0: COM1), -1 before any
    bool polled = false;
    LineTime firstPoll{};
    unsigned long bytes = 0;  // bytes taken from the receive register after a status that showed one
    LineTime firstByte{};
    LineTime lastByte{};
    LineErrorCounts errors;
    int boxPort = -1;  // the printer port (0: LPT1) of a switch box selection, -1 while none
    int machine = 0;   // the machine selected there (1 to 8)
};

enum class LinePhase { idle, waiting, receiving, silent };

// Takes one port access in.
void observeAccess(LineView& view, bool write, std::uint16_t address, std::uint8_t value, LineTime at);

LinePhase linePhase(const LineView& view, LineTime now);

// "COM1.LSR", "COM1.DLL", "LPT1.STATUS", or "" for an address that is no
// port of the PC's; the name the access has with the registers as they are.
std::string registerName(const LineView& view, bool write, std::uint16_t address);

// "COM1: 9600 7O1": the line's name, speed and frame (data bits, parity
// N O E M S, stop bits), "COM1" alone before a divisor was written.
std::string portText(const LineView& view);

// The status row while the run goes on: port, device, box, phase, errors.
std::string statusText(const LineView& view, LineTime now);
// The row left at the end: the same with the totals.
std::string finalStatusText(const LineView& view, LineTime now);
// The line that plain mode ends with, without its line end: port, bytes
// received, seconds since the first status read, line errors.  Empty when
// the run never read a line status.
std::string summaryLine(const LineView& view, LineTime now);

}  // namespace platform
