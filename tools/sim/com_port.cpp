/*
 * Connects the UART registers to the simulated machine. A register access stores its time and goes
 * to the register model, which calls back into configure, poll and send. A sent byte goes to the
 * controller, whose answer is queued on the line until poll finds it due.
 */
#include "sim/com_port.h"

namespace sim {

namespace {

// Divisor 12 gives 9600 bit/s; counting 0 as 1 avoids a division by zero.
unsigned bitsPerSecond(std::uint16_t divisor) { return 115200u / (divisor == 0 ? 1u : divisor); }

}  // namespace

Uart::Uart(const MachineConfig& machine, bool fast, unsigned offer)
    : fastPace(fast), offerOnRead(offer), controller(makeController(machine)) {
    line.byteTimeNs = fastPace ? 0 : byteTimeNs(bitsPerSecond(registers.divisor()));
}

void Uart::configure(std::uint16_t divisor, std::uint8_t) {
    line.byteTimeNs = fastPace ? 0 : byteTimeNs(bitsPerSecond(divisor));
}

std::optional<platform::ReceivedByte> Uart::poll() {
    if (line.bytes.empty())
        return std::nullopt;
    const PendingByte& next = line.bytes.front();
    if (next.dueNs > nowNs)
        return std::nullopt;
    if (offerOnRead != 0 && emptyStatusReads < offerOnRead)
        return std::nullopt;
    if (emptyStatusReads < next.afterReads)
        return std::nullopt;
    const platform::ReceivedByte byte{next.value, next.errorBits};
    line.bytes.pop_front();
    // The next byte's read counts start afresh from here.
    emptyStatusReads = 0;
    return byte;
}

void Uart::send(std::uint8_t byte) { uartReceiveFromMachine(*this, controllerReceive(controller, byte), nowNs); }

// Only counts, without waiting: this is what lets poll reach offerOnRead and afterReads.
void Uart::waitBriefly() { ++emptyStatusReads; }

unsigned uartBitsPerSecond(const Uart& u) { return bitsPerSecond(u.registers.divisor()); }

void uartReceiveFromMachine(Uart& u, std::span<const OutByte> bytes, std::int64_t nowNs) {
    queueBytes(u.line, bytes, nowNs);
}

bool uartProgramTaken(const Uart& u) {
    return u.controller.phase == ControllerPhase::programSent && u.line.bytes.empty() && !u.registers.byteWaiting();
}

std::uint8_t uartRead(Uart& u, unsigned offset, std::int64_t nowNs) {
    // Must come before the register access, because poll and send use it.
    u.nowNs = nowNs;
    return u.registers.read(offset);
}

void uartWrite(Uart& u, unsigned offset, std::uint8_t value, std::int64_t nowNs) {
    u.nowNs = nowNs;
    u.registers.write(offset, value);
}

}  // namespace sim
