// An in-process knitting machine for tests: a PC UART with the machine's
// controller behind it, and the switch box on a printer port.  Plugged into
// a FakePlatform, it answers the port reads and takes the port writes.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "support/fake_platform.h"

namespace sim {

// A byte that the machine sends, and how it reaches the UART.
struct LineByte {
    std::uint8_t value = 0;
    // The byte is offered (data ready) on this status read after the byte
    // before it was taken, or after the reply began.
    long statusReads = 1;
    // Line-status error bits (0x02 overrun, 0x04 parity, 0x08 framing,
    // 0x10 break) shown, once, on the read that offers the byte.
    std::uint8_t errorFlags = 0;
};

std::vector<LineByte> lineBytes(std::string_view bytes);

// What the controller sends, and when.
struct MachineScript {
    std::vector<LineByte> wakeUpReply = lineBytes("*");   // after three 0x01 in a row
    std::vector<LineByte> requestReply;                   // after "W" "-" CR: noise, then the program
    bool silent = false;                                  // never answers anything
};

// The UART's registers as the transfer uses them.
struct Uart {
    std::uint16_t base = 0x3F8;
    std::uint8_t lineControl = 0;
    std::uint8_t divisorLow = 0;
    std::uint8_t divisorHigh = 0;
    std::uint8_t received = 0;          // the data register: the byte taken last
    bool dataReady = false;
    std::uint8_t errorFlags = 0;        // shown on the next status read, then cleared
    std::deque<LineByte> incoming;      // on its way from the machine
    long readsSinceTaken = 0;
    long dataReads = 0;                 // reads of the data register
    long lineStatusReads = 0;
    // A run that polls this often is stuck: the status read throws instead.
    long lineStatusReadLimit = 2'000'000;
    std::vector<std::uint8_t> sent;     // bytes the PC sent on the line
};

enum class ControllerPhase { waitingForWakeUp, waitingForRequest, replied };

struct Controller {
    MachineScript script;
    ControllerPhase phase = ControllerPhase::waitingForWakeUp;
    int wakeBytes = 0;        // 0x01 bytes in a row
    int requestMatched = 0;   // bytes of "W-\r" matched
};

enum class BoxKind {
    normal,
    absent,          // nothing on the port: acknowledge floats high
    stuckLow,        // acknowledge always low
    neverReleases,   // once selected, acknowledge stays low
};

struct SwitchBox {
    std::uint16_t base = 0x378;
    BoxKind kind = BoxKind::normal;
    std::uint8_t data = 0;
    std::uint8_t control = 0xE1;   // reads back what was written; starts with the strobe asserted
    bool selected = false;
    int selectedCode = -1;         // the machine connected, -1 none
};

struct LineStuck : std::runtime_error {
    LineStuck() : std::runtime_error("the program keeps polling a line that stays silent") {}
};

inline constexpr std::uint8_t ackBit = 0x40;
inline constexpr std::uint8_t idleCode = 0x10;

struct Machine {
    Uart uart;
    Controller controller;
    SwitchBox box;
};

std::uint8_t readRegister(Machine& machine, std::uint16_t address);
void writeRegister(Machine& machine, std::uint16_t address, std::uint8_t value);

// Answers the platform's port accesses from `machine`, which must outlive it.
void plugIn(fake::FakePlatform& platform, Machine& machine);

bool acknowledgeHigh(const SwitchBox& box);

}  // namespace sim
