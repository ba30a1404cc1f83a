/*
 * Drives the run from start-up to transfer and holds its common ending. runProgram first sets the
 * defaults and checks that the message file opens, then binds it before parsing, because a refused
 * parameter is explained from that file. The serial line is set up before the switch box is
 * selected and the transfer starts.
 */
#include "driver/run.h"

#include "console/message_viewer.h"
#include "console/screen_routines.h"
#include "driver/command_line.h"
#include "driver/interrupted_run.h"
#include "driver/run_settings.h"
#include "link/machine_selector.h"
#include "link/receive_transfer.h"
#include "link/serial_setup.h"
#include "platform/screen/console.h"
#include "platform/files/dos_files.h"
#include "platform/process/process.h"

namespace kfetch {

void runProgram() {
    platform::disableBreakKey();
    platform::clearWindow();
    settings = RunSettings{};
    // No selector option is accepted yet, so an early abortRun must leave the switch box alone;
    // parseCommandLine clears the flag later.
    settings.skipSelectorRelease = true;
    settings.settleDelayMs = 200;
    resetPrinterPorts();

    if (!platform::opensForReading(presenceTestPath)) {
        platform::clearWindow();
        soundAlarm();
        platform::writeLine();
        platform::writeLine(missingMessageFileLine);
        platform::delayMs(2000);
        markOrderlyEnd();
        platform::endProcess(1);
    }
    bindMessageFile(messageFileName);
    hideCursor();

    parseCommandLine();
    setUpSerialLine();

    platform::setWindow(2, 2, 79, 23);
    platform::writeText(connectText);
    platform::setTextColor(10 + 128);
    platform::setTextBackground(0);
    platform::writeText(connectArrows);
    platform::setTextColor(7);

    selectMachine();
    receiveProgram();
}

void abortRun() {
    if (!settings.skipSelectorRelease) {
        // Tried once: a release that fails again here ends in this routine too.
        settings.skipSelectorRelease = true;
        releaseMachine();
    }
    openFullScreen();
    platform::ioResult();
    emptyKeyboard();
    platform::writeLine();
    platform::writeLine();
    platform::writeText(closingBanner);
    emptyKeyboard();
    platform::delayMs(2000);
    // Comes before endProcess so that the clean-up in the exit hook returns without abandoning the
    // output file or releasing the box again.
    markOrderlyEnd();
    platform::endProcess(1);
}

}  // namespace kfetch
