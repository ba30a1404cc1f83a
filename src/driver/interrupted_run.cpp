#include "driver/interrupted_run.h"

#include "link/machine_selector.h"
#include "link/program_writer.h"
#include "platform/process/process.h"

namespace kfetch {

namespace {

platform::ExitProc nextExitHook = nullptr;
bool orderlyEnd = false;

void cleanUpInterruptedRun() {
    // The next routine goes back into the slot first: a step below whose
    // device fails ends the run again, and the chain goes on from the slot.
    platform::setExitHook(nextExitHook);
    // Inside a processor fault only async-signal-safe work may be done: the
    // platform removes the unfinished file itself, the switch box stays.
    if (orderlyEnd || platform::endingAfterFault())
        return;
    abandonOutputFile();
    releaseMachineQuietly();
}

}  // namespace

void installInterruptedRunCleanup() {
    nextExitHook = platform::exitHook();
    orderlyEnd = false;
    platform::setExitHook(cleanUpInterruptedRun);
}

void markOrderlyEnd() { orderlyEnd = true; }

}  // namespace kfetch
