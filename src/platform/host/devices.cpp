/*
 * Holds the installed devices and a count of device accesses for the rest of the platform.
 */
#include "platform/host/devices.h"

#include "platform/host/host_wait.h"

namespace platform {

namespace {
Devices installed;
std::uint32_t accesses = 0;
}  // namespace

void setDevices(const Devices& d) { installed = d; }

int Clock::waitForEvents(Watch* watches, std::size_t count, std::chrono::nanoseconds timeout) {
    // The qualifier is needed: the plain name would find this member first and call itself without
    // end.
    return platform::waitForEvents(watches, count, timeout);
}

const Devices& devices() { return installed; }

void noteDeviceAccess() { ++accesses; }

std::uint32_t deviceAccesses() { return accesses; }

void setPortBackend(PortBackend* ports) { installed.ports = ports; }

}  // namespace platform
