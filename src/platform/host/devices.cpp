#include "platform/host/devices.h"

#include "platform/memory/heap.h"
#include "platform/host/host_wait.h"
#include "platform/process/internal.h"
#include "platform/watch/late_bytes.h"
#include "platform/ports/status_pacing.h"

namespace platform {

namespace {
Devices installed;
}

void installDevices(const Devices& d) {
    installed = d;
    resetConsole();
    resetIoState();
    resetHeap();
    resetProcess();
    resetStatusPacing();
    resetLateBytes();
}

int Clock::waitForEvents(Watch* watches, std::size_t count, std::chrono::nanoseconds timeout) {
    return platform::waitForEvents(watches, count, timeout);
}

const Devices& devices() { return installed; }

void setPortBackend(PortBackend* ports) { installed.ports = ports; }

}  // namespace platform
