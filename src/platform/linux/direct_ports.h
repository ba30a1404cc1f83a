// The `direct` port backend: the processor's own port instructions, after
// ioperm (x86 only; root or CAP_SYS_RAWIO).  Only for a UART and printer
// port that no host driver has open.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/host/devices.h"

namespace platform {

// Stands for ioperm(from, count, turnOn): 0 on success, else -1 with errno.
using PortPermission = int (*)(unsigned long from, unsigned long count, int turnOn);

// Asks for ports 0x000-0x3FF, then gives up CAP_SYS_RAWIO, the one
// privilege start-up left for it (platform/linux/privileges.h).  Ends the run with
// deviceFailure where either is not possible.  `grant` replaces
// ioperm for tests; null means the real one.
std::unique_ptr<PortBackend> makeDirectPorts(PortPermission grant = nullptr);

// The backend over port instructions of the caller's (a test's, standing
// for inb and outb), with no permission asked and no privilege touched.
// Addresses past 0x3FF read 0xFF and take no writes, as with the real ones.
struct PortInstructions {
    std::uint8_t (*in)(std::uint16_t address);
    void (*out)(std::uint16_t address, std::uint8_t value);
};
std::unique_ptr<PortBackend> makeDirectPortsOn(PortInstructions instructions);

}  // namespace platform
