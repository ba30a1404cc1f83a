// The PC's I/O port space as the simulator serves it: a UART with the
// machine's controller at each COM base, a switch box at each printer-port
// base, and 0xFF from every other port (writes to them are ignored).
#pragma once

#include <array>
#include <cstdint>

#include "sim/switch_box.h"
#include "sim/com_port.h"

namespace sim {

inline constexpr std::array<std::uint16_t, 4> uartBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::array<std::uint16_t, 3> printerBases = {0x378, 0x278, 0x3BC};

struct BusConfig {
    const MachineConfig* machine = nullptr;  // must outlive the bus
    bool fastPace = false;
    unsigned offerOnRead = 0;
    BoxKind box = BoxKind::normal;
    unsigned replyDelayMs = 0;   // each reply this late (a bus across a network)
    bool plainRequests = false;  // hello and reads answered err
    // When set, machine Mn (index n - 1) is on every line once a switch
    // box has selected it, before the line's first wake-up byte.
    const std::array<MachineConfig, 8>* floorMachines = nullptr;
};

// Fresh devices; not copied (each UART's registers refer to its line).
struct PcBus {
    explicit PcBus(const BusConfig& config);
    std::array<Uart, 4> uarts;       // COM1 .. COM4
    std::array<SwitchBox, 3> boxes;  // LPT1 .. LPT3
    const std::array<MachineConfig, 8>* floorMachines = nullptr;
};

std::uint8_t busIn(PcBus& bus, std::uint16_t address, std::int64_t nowNs);
void busOut(PcBus& bus, std::uint16_t address, std::uint8_t value, std::int64_t nowNs);

}  // namespace sim
