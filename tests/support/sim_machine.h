// An in-process knitting machine for tests, plugged into a FakePlatform: the
// PC model's UART (platform::UartModel) with the simulator's controller at
// the far end of its line, and the simulator's switch box on a printer port.
// The controller's answers come from a script, and their bytes are timed in
// line status reads rather than in time, so that a run is exact and fast.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/uart/uart_model.h"
#include "sim/controller.h"
#include "sim/switch_box.h"
#include "support/fake_platform.h"

namespace sim {

// A byte that the machine sends, and how it reaches the UART.
struct LineByte {
    std::uint8_t value = 0;
    // The byte is offered (data ready) on this status read after the byte
    // before it was offered, or after the reply began; on the first at the
    // earliest.
    long statusReads = 1;
    // Line-status error bits (0x02 overrun, 0x04 parity, 0x08 framing,
    // 0x10 break) shown, once, on the read that offers the byte.
    std::uint8_t errorFlags = 0;
};

std::vector<LineByte> lineBytes(std::string_view bytes);

// What the controller sends when it answers.
struct MachineScript {
    std::vector<LineByte> wakeUpReply = lineBytes("*");  // after three 0x01 in a row
    std::vector<LineByte> requestReply;                  // after "W" "-" CR: noise, then the program
};

struct LineStuck : std::runtime_error {
    LineStuck() : std::runtime_error("the program keeps polling a line that stays silent") {}
};

// The machine is the far side of the UART's line; it must stay where it was
// made (the UART refers to it).
struct Machine final : platform::SerialHost {
    Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    MachineScript script;
    Controller controller;  // controller.silent: never answers anything
    std::uint16_t uartBase = 0x3F8;
    platform::UartModel uart{*this};
    std::deque<LineByte> incoming;   // on its way from the machine, not yet offered
    long emptyStatusReads = 0;       // since the last byte was offered
    std::vector<std::uint8_t> sent;  // bytes the PC sent on the line
    long dataReads = 0;              // reads of the data register
    long lineStatusReads = 0;
    // A run that polls this often is stuck: the status read throws instead.
    long lineStatusReadLimit = 2'000'000;

    std::uint16_t boxBase = 0x378;
    SwitchBox box;  // control reads 0xE1 at first: strobe asserted

    void configure(std::uint16_t divisor, std::uint8_t lineControl) override;
    std::optional<platform::ReceivedByte> poll() override;
    void send(std::uint8_t byte) override;
    void waitBriefly() override;
};

std::uint8_t readRegister(Machine& machine, std::uint16_t address);
void writeRegister(Machine& machine, std::uint16_t address, std::uint8_t value);

// Answers the platform's port accesses from `machine`, which must outlive it.
void plugIn(fake::FakePlatform& platform, Machine& machine);

// Bytes the machine sent that the PC has not taken: still on the line, or
// waiting in the UART's receive register.
std::size_t bytesNotTaken(const Machine& machine);

}  // namespace sim
