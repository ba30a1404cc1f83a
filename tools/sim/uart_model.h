// An 8250/16450-kind UART with the machine's controller on its line, as the
// PC sees it through its I/O ports.  No host I/O: time comes in as an argument.
//
// Registers (offset from the base):
//   +0 data (read takes the waiting byte, write sends a byte to the machine);
//      divisor low byte while LCR bit 7 (DLAB) is set
//   +1 interrupt enable (stored); divisor high byte while DLAB
//   +2 interrupt identification: reads 0x01 (nothing pending); writes ignored
//   +3 line control, +4 modem control, +7 scratch: stored and read back
//   +5 line status: 0x60 idle, 0x61 a byte waiting; error bits (0x02 overrun,
//      0x04 parity, 0x08 framing, 0x10 break) shown on one read and cleared by it
//   +6 modem status: 0xB0 (CTS, DSR, DCD)
//
// Received bytes: a byte is offered once it has fully arrived on the line (at
// the speed the divisor gives, or at once with fast pacing) and, with
// offerOnRead n, no earlier than the n-th status read since the last byte was
// taken.  The model never overruns: a byte is held back while the previous
// one is still waiting.
#pragma once

#include <cstdint>

#include "sim/controller.h"
#include "sim/line_queue.h"

namespace sim {

struct Uart {
    std::uint8_t lcr = 0x00;
    std::uint8_t dll = 0x0C;  // 9600 bit/s until programmed
    std::uint8_t dlm = 0x00;
    std::uint8_t ier = 0x00;
    std::uint8_t mcr = 0x00;
    std::uint8_t scr = 0x00;

    std::uint8_t rbr = 0x00;  // last byte received; stays readable once taken
    bool dataReady = false;
    std::uint8_t errorBits = 0;
    unsigned statusReadsSinceTake = 0;

    bool fastPace = false;
    unsigned offerOnRead = 0;  // 0: offered as soon as it has arrived
    LineQueue line;
    Controller controller;
};

inline constexpr std::uint8_t lsrIdle = 0x60;
inline constexpr std::uint8_t lsrDataReady = 0x01;

Uart makeUart(const MachineConfig& machine, bool fastPace, unsigned offerOnRead);

std::uint8_t uartRead(Uart& uart, unsigned offset, std::int64_t nowNs);
void uartWrite(Uart& uart, unsigned offset, std::uint8_t value, std::int64_t nowNs);

// Speed the divisor latch gives (115200 / divisor; divisor 0 counts as 1).
unsigned uartBitsPerSecond(const Uart& uart);

// Puts bytes from the machine on the UART's line (what the controller answers).
void uartReceiveFromMachine(Uart& uart, std::span<const OutByte> bytes, std::int64_t nowNs);

// True when the machine has sent its program and the PC has taken every byte.
bool uartProgramTaken(const Uart& uart);

}  // namespace sim
