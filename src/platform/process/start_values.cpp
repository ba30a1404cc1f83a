/*
 * Swaps the device set and restarts module state; start-up does so for the base devices, then
 * again with ports and console added.
 */
#include "platform/files/dos_files.h"
#include "platform/memory/heap.h"
#include "platform/ports/status_pacing.h"
#include "platform/process/process.h"
#include "platform/process/startup.h"
#include "platform/screen/console.h"
#include "platform/watch/late_bytes.h"

namespace platform {

void installDevices(const Devices& d) {
    setDevices(d);
    resetConsole();
    resetIoState();
    resetHeap();
    // An exit hook set before this call is dropped.
    resetProcess();
    resetStatusPacing();
    resetLateBytes();
}

}  // namespace platform
