/*
 * Carries each port access to the installed backend, with the termination check before it and the
 * notes around it. A line status read may be answered from a run under way and is paced once its
 * value is known; other accesses end such a run first.
 */
#include "platform/ports/ports.h"

#include "platform/host/devices.h"
#include "platform/watch/late_bytes.h"
#include "platform/watch/line_watch.h"
#include "platform/end/run_end.h"
#include "platform/ports/status_pacing.h"

namespace platform {

std::uint8_t readPort(std::uint16_t address) {
    endIfTerminationRequested();
    noteDeviceAccess();
    PortBackend* ports = devices().ports;
    if (!ports)
        return 0xFF;
    noteUartAccess(address, false);
    const bool lineStatus = isLineStatusRegister(address);
    if (!lineStatus)
        endStatusRun(false);  // the data register read after a byte, say
    const std::uint8_t value = lineStatus ? readLineStatus(*ports, address) : ports->in(address);
    notePortAccess(false, address, value);
    if (lineStatus) {
        noteLineStatus(address, value);
        paceLineStatus(*ports, address, value);
    }
    return value;
}

void writePort(std::uint16_t address, std::uint8_t value) {
    endIfTerminationRequested();
    noteDeviceAccess();
    if (PortBackend* ports = devices().ports) {
        noteUartAccess(address, true);
        // Comes before the write, so that no status from before it is repeated afterwards.
        endStatusRun();
        ports->out(address, value);
        notePortAccess(true, address, value);
    }
}

}  // namespace platform
