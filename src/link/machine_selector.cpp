/*
 * Switches the box by a handshake over the printer port's data, control and status registers.
 * Selecting needs a high acknowledge while the strobe is released, then puts out the machine code,
 * asserts the strobe and needs the acknowledge to go low. Releasing puts out the idle code, drops
 * the strobe and needs the acknowledge high again. A wrong answer ends the run with a message.
 * machineSelected records that a code may still be on the lines, so that a run which ends early
 * can undo it.
 */
#include "link/machine_selector.h"

#include <cstdint>

#include "console/message_viewer.h"
#include "driver/run.h"
#include "driver/run_settings.h"
#include "link/port_io.h"
#include "platform/screen/console.h"

namespace kfetch {

namespace {

constexpr std::uint8_t releaseStrobe = 0xFE;    // AND: control bit 0 clear
constexpr std::uint8_t assertStrobe = 0x01;     // OR: control bit 0 set
constexpr std::uint8_t driveDataLines = 0xDF;   // AND: control bit 5 clear
constexpr std::uint8_t acknowledgeHigh = 0x40;  // status bit 6
constexpr std::uint8_t idleCode = 0x10;

// Reads the register back and clears only the bits that are 0 in the mask, so the other control
// lines keep their state: 0x2D with releaseStrobe gives 0x2C.
void andControl(std::uint16_t port, std::uint8_t mask) {
    writePort(port, static_cast<std::uint8_t>(readPort(port) & mask));
}

// Counterpart of andControl that sets the bits that are 1 in the mask and keeps the rest: 0x0C
// with assertStrobe gives 0x0D.
void orControl(std::uint16_t port, std::uint8_t mask) {
    writePort(port, static_cast<std::uint8_t>(readPort(port) | mask));
}

bool machineSelected = false;  // a code went out and no release was confirmed since

// With any other option text, selecting and both ways of releasing return before they touch a
// port. The option is read afresh on each call, so it must stay the same between select and
// release.
bool boxInUse() {
    return settings.selectorOption == "/1" || settings.selectorOption == "/2" || settings.selectorOption == "/3";
}

// Each answer is sampled once, after the full settling time.
bool acknowledgeAfterSettling() {
    // The cast keeps only 16 bits, so the delay must lie between 0 and 65535 ms.
    platform::delayMs(static_cast<std::uint16_t>(settings.settleDelayMs));
    // Only bit 6 counts: a status of 0x5F is high and 0x1F is low, whatever the other lines show.
    return (readPort(settings.lptStatusPort) & acknowledgeHigh) != 0;
}

// Does not return, so the callers need no return after it and the steps below a failed check do
// not run.
[[noreturn]] void fail(int message) {
    showMessage(static_cast<std::int16_t>(message));
    abortRun();
}

}  // namespace

// Works on all three ports whatever the selector option is, and asks for no acknowledge.
void resetPrinterPorts() {
    machineSelected = false;
    // The mask is the outer loop, so the strobe is released on all three ports before the data
    // direction changes on any of them.
    for (std::uint8_t mask : {releaseStrobe, driveDataLines})
        for (std::uint16_t control : {0x37A, 0x27A, 0x3BE})
            andControl(control, mask);
}

void selectMachine() {
    if (!boxInUse())
        return;
    // The handshake has to start from a released strobe. A box that does not answer high here is
    // reported before any code goes out, and machineSelected is left as it was.
    andControl(settings.lptControlPort, releaseStrobe);
    if (!acknowledgeAfterSettling())
        fail(boxNotReadyMessage);
    // Set before the code is written and not after the box confirms. If the second check fails,
    // the flag is still true and releaseMachineQuietly can put the lines back to idle.
    machineSelected = true;
    writePort(settings.lptDataPort, static_cast<std::uint8_t>(settings.machineCode));
    // The code is already on the data lines when the strobe rises, so the box does not see the
    // strobe together with an old value.
    orControl(settings.lptControlPort, assertStrobe);
    // The test is the reverse of the first one: a line that is still high means that the box did
    // not react to the strobe.
    if (acknowledgeAfterSettling())
        fail(boxDidNotSelectMessage);
}

// Waits for the box, so it takes at least the settling time. When keyAbort calls it and the box
// does not confirm, the run ends with message 38 before the cancelled message appears.
void releaseMachine() {
    if (!boxInUse())
        return;
    // Goes out while the strobe is still asserted, so the machine code is gone from the lines when
    // the strobe drops.
    writePort(settings.lptDataPort, idleCode);
    andControl(settings.lptControlPort, releaseStrobe);
    if (!acknowledgeAfterSettling())
        fail(boxNotReadyMessage);
    // Reached only after the box has confirmed; after a failure the flag stays set for
    // releaseMachineQuietly.
    machineSelected = false;
}

void releaseMachineQuietly() {
    if (!boxInUse() || !machineSelected)
        return;
    // Cleared before the port writes, so a second call does nothing until selectMachine puts out a
    // code again.
    machineSelected = false;
    writePort(settings.lptDataPort, idleCode);
    andControl(settings.lptControlPort, releaseStrobe);
}

}  // namespace kfetch
