/*
 * Routes port accesses by address to the UART model or the switch box, and plays the machine at
 * the far end of the UART's line. A byte the PC sends goes to the controller, whose answer queues
 * a scripted reply in incoming. poll hands those bytes out one by one, timed by a count of empty
 * reads that waitBriefly moves on.
 */
#include "support/sim_machine.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::uint8_t divisorLatchAccess = 0x80;
constexpr unsigned dataRegister = 0;
constexpr unsigned lineStatusRegister = 5;

bool inRange(std::uint16_t address, std::uint16_t base, unsigned count) {
    // The sum is made in unsigned int, so a range near 0xFFFF does not wrap. Base 0x3F8 with count
    // 8 covers 0x3F8 to 0x3FF.
    return address >= base && address < base + count;
}

}  // namespace

std::vector<LineByte> lineBytes(std::string_view bytes) {
    std::vector<LineByte> result;
    result.reserve(bytes.size());
    for (char c : bytes)
        result.push_back({static_cast<std::uint8_t>(c)});
    return result;
}

Machine::Machine() : box(makeSwitchBox(BoxKind::normal)) { box.control = 0xE1; }

// Line settings change nothing here, since bytes are timed in reads and not by line speed.
void Machine::configure(std::uint16_t, std::uint8_t) {}

std::optional<platform::ReceivedByte> Machine::poll() {
    // A count below 1 is treated as 1. With statusReads 3, poll gives nothing while the count is
    // 0, 1 or 2, and the byte once it is 3.
    if (incoming.empty() || emptyStatusReads < std::max(1L, incoming.front().statusReads))
        return std::nullopt;
    const LineByte next = incoming.front();
    incoming.pop_front();
    // Starting again here makes the next byte's count run from this one.
    emptyStatusReads = 0;
    return platform::ReceivedByte{next.value, next.errorFlags};
}

void Machine::send(std::uint8_t byte) {
    sent.push_back(byte);
    const ControllerAnswer answer = controllerTake(controller, byte);
    if (answer == ControllerAnswer::none)
        return;
    const std::vector<LineByte>& reply = answer == ControllerAnswer::ready ? script.wakeUpReply : script.requestReply;
    // The reply goes behind bytes still on their way, so the order on the line is kept.
    incoming.insert(incoming.end(), reply.begin(), reply.end());
}

// Reads count only while a byte is on its way: a reply's first byte is timed
// from the read after it was sent.
void Machine::waitBriefly() {
    if (!incoming.empty())
        ++emptyStatusReads;
}

std::uint8_t readRegister(Machine& m, std::uint16_t address) {
    if (inRange(address, m.uartBase, 8)) {
        const unsigned offset = address - m.uartBase;
        // With a limit of 2'000'000 the next read after that many throws, which breaks the polling
        // loop of the program under test.
        if (offset == lineStatusRegister && ++m.lineStatusReads > m.lineStatusReadLimit)
            throw LineStuck{};
        // While the divisor latch bit is set, offset 0 is the divisor's low byte, so such a read
        // is not counted as data.
        if (offset == dataRegister && (m.uart.lineControl() & divisorLatchAccess) == 0)
            ++m.dataReads;
        return m.uart.read(offset);
    }
    if (inRange(address, m.boxBase, 3))
        return boxRead(m.box, address - m.boxBase);
    return 0xFF;
}

void writeRegister(Machine& m, std::uint16_t address, std::uint8_t value) {
    if (inRange(address, m.uartBase, 8))
        m.uart.write(address - m.uartBase, value);
    else if (inRange(address, m.boxBase, 3))
        boxWrite(m.box, address - m.boxBase, value);
}

void plugIn(fake::FakePlatform& platform, Machine& machine) {
    platform.readDevice = [&machine](std::uint16_t address) { return readRegister(machine, address); };
    platform.writeDevice = [&machine](std::uint16_t address, std::uint8_t value) {
        writeRegister(machine, address, value);
    };
}

std::size_t bytesNotTaken(const Machine& m) { return m.incoming.size() + (m.uart.byteWaiting() ? 1 : 0); }

}  // namespace sim
