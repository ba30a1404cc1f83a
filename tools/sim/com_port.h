// One COM port of the simulated PC: the PC model's UART registers
// (platform::UartModel, the same model kfetch's host back end uses) with the
// machine's controller at the far end of the line.  No host I/O: the time of
// each access comes in as an argument.
//
// Received bytes: a byte is offered once it has fully arrived on the line (at
// the speed the divisor gives, or at once with fast pacing) and, with
// offerOnRead n, no earlier than the n-th status read since the byte before
// it was offered; the byte after a pause of --gap-reads n, no earlier than
// the n-th.  The line never overruns: a byte is held back while the
// previous one is still waiting in the receive register.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/uart/uart_model.h"
#include "sim/controller.h"
#include "sim/line_queue.h"

namespace sim {

struct Uart final : platform::SerialHost {
    Uart(const MachineConfig& machine, bool fastPace, unsigned offerOnRead);
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    bool fastPace = false;
    unsigned offerOnRead = 0;       // 0: offered as soon as it has arrived
    unsigned emptyStatusReads = 0;  // since the last byte was offered
    std::int64_t nowNs = 0;         // the time of the access being served
    LineQueue line;
    Controller controller;
    platform::UartModel registers{*this};

    // The line as the registers drive it.
    void configure(std::uint16_t divisor, std::uint8_t lineControl) override;
    std::optional<platform::ReceivedByte> poll() override;
    void send(std::uint8_t byte) override;
    void waitBriefly() override;
};

std::uint8_t uartRead(Uart& uart, unsigned offset, std::int64_t nowNs);
void uartWrite(Uart& uart, unsigned offset, std::uint8_t value, std::int64_t nowNs);

// Speed the divisor latch gives (115200 / divisor; divisor 0 counts as 1).
unsigned uartBitsPerSecond(const Uart& uart);

// Puts bytes from the machine on the UART's line (what the controller answers).
void uartReceiveFromMachine(Uart& uart, std::span<const OutByte> bytes, std::int64_t nowNs);

// True when the machine has sent its program and the PC has taken every byte.
bool uartProgramTaken(const Uart& uart);

}  // namespace sim
