/*
 * Routes each port access to the device whose address range holds it. busIn and busOut look among
 * the UARTs first, then among the switch boxes, and pass on the offset from the device's base. The
 * devices meet in one place: a write that changes a box's selection can put another machine on the
 * serial lines.
 */
#include "sim/pc_bus.h"

#include <span>

namespace sim {

namespace {

constexpr unsigned uartSpan = 8;
constexpr unsigned printerSpan = 3;

int deviceAt(std::span<const std::uint16_t> bases, unsigned span, std::uint16_t address) {
    for (std::size_t i = 0; i < bases.size(); ++i)
        if (address >= bases[i] && address < bases[i] + span)
            return static_cast<int>(i);
    // Callers use the sign to fall through to the next kind of device. Address 0x3FD gives index 0
    // among the UARTs, and so register 5.
    return -1;
}

}  // namespace

PcBus::PcBus(const BusConfig& c)
    : uarts{{Uart(*c.machine, c.fastPace, c.offerOnRead), Uart(*c.machine, c.fastPace, c.offerOnRead),
             Uart(*c.machine, c.fastPace, c.offerOnRead), Uart(*c.machine, c.fastPace, c.offerOnRead)}},
      boxes{{makeSwitchBox(c.box), makeSwitchBox(c.box), makeSwitchBox(c.box)}},
      floorMachines(c.floorMachines) {}

std::uint8_t busIn(PcBus& bus, std::uint16_t address, std::int64_t nowNs) {
    if (int i = deviceAt(uartBases, uartSpan, address); i >= 0)
        return uartRead(bus.uarts[i], address - uartBases[i], nowNs);
    if (int i = deviceAt(printerBases, printerSpan, address); i >= 0)
        return boxRead(bus.boxes[i], address - printerBases[i]);
    return 0xFF;
}

void busOut(PcBus& bus, std::uint16_t address, std::uint8_t value, std::int64_t nowNs) {
    if (int i = deviceAt(uartBases, uartSpan, address); i >= 0)
        uartWrite(bus.uarts[i], address - uartBases[i], value, nowNs);
    else if (int j = deviceAt(printerBases, printerSpan, address); j >= 0) {
        SwitchBox& box = bus.boxes[j];
        const int before = box.selectedCode;
        boxWrite(box, address - printerBases[j], value);
        // Writing the same code again must not reset the controllers, and a negative code names no
        // machine.
        if (bus.floorMachines == nullptr || box.selectedCode < 0 || box.selectedCode == before)
            return;
        // The box routes the lines to the machine of the code (7 is M1).
        const MachineConfig& machine = (*bus.floorMachines)[7 - box.selectedCode];
        // Code 7 picks index 0 and code 0 index 7, so the code must not exceed 7. A line that has
        // already seen a wake-up byte keeps its machine, so a conversation under way is not cut
        // off.
        for (Uart& uart : bus.uarts)
            if (uart.controller.phase == ControllerPhase::waitingForWakeUp && uart.controller.wakeBytes == 0)
                uart.controller = makeController(machine);
    }
}

}  // namespace sim
