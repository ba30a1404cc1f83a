#include "driver/interrupted_run.h"

#include "link/machine_selector.h"
#include "link/program_writer.h"
#include "platform/process.h"

namespace kfetch {

namespace {

platform::ExitProc nextExitHook = nullptr;
bool orderlyEnd = false;

void cleanUpInterruptedRun() {
    if (!orderlyEnd) {
        abandonOutputFile();
        releaseMachineQuietly();
    }
    platform::setExitHook(nextExitHook);
}

}  // namespace

void installInterruptedRunCleanup() {
    nextExitHook = platform::exitHook();
    orderlyEnd = false;
    platform::setExitHook(cleanUpInterruptedRun);
}

void markOrderlyEnd() { orderlyEnd = true; }

}  // namespace kfetch
