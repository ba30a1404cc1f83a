/*
 * Passes port reads and writes to the current backend, after the check for a requested
 * termination; without a backend a read gives 0xFF and a write is dropped.
 */
#include "platform/ports.h"

#include "platform/devices.h"
#include "platform/internal.h"
#include "platform/process.h"

namespace platform {

std::uint8_t readPort(std::uint16_t address) {
    endIfTerminationRequested();
    noteDeviceAccess();
    PortBackend* ports = devices().ports;
    return ports ? ports->in(address) : 0xFF;
}

void writePort(std::uint16_t address, std::uint8_t value) {
    endIfTerminationRequested();
    noteDeviceAccess();
    if (PortBackend* ports = devices().ports)
        ports->out(address, value);
}

}  // namespace platform
