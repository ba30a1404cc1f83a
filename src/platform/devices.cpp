/*
 * Keeps a copy of the installed devices, and on installing a set also resets console, I/O, heap
 * and process state.
 */
#include "platform/devices.h"

#include "platform/heap.h"
#include "platform/internal.h"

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
}

const Devices& devices() { return installed; }

void setPortBackend(PortBackend* ports) { installed.ports = ports; }

}  // namespace platform
