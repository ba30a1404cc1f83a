#include "link/receive_transfer.h"

#include "console/message_viewer.h"
#include "console/screen_routines.h"
#include "driver/run.h"
#include "driver/run_settings.h"
#include "link/buffer_pool.h"
#include "link/machine_selector.h"
#include "link/port_io.h"
#include "link/program_writer.h"
#include "platform/screen/console.h"
#include "platform/files/dos_files.h"

namespace kfetch {

namespace {

std::int32_t blockPosition = 1;
std::int16_t idleCount = 0;
bool droppedBytes = false;  // a byte had no place in a taken block

[[noreturn]] void keyAbort() {
    releaseMachine();
    emptyKeyboard();
    showMessage(cancelledMessage);
    abortRun();
}

// Reads the line status until a byte waits or a key is pressed, then reads
// the data register once.
std::uint8_t waitForByte() {
    while (readPort(settings.uartStatusPort) != byteWaiting && !platform::keyPressed()) {
    }
    return readPort(settings.uartReceivePort);
}

// Stores a byte only inside a taken block and its first 60000 positions.
inline void storeByte(std::uint8_t byte) {
    std::uint8_t* block = pool.poolBlocks[currentBlock - 1];
    if (block == nullptr || blockPosition > blockCapacity) {
        droppedBytes = true;
        return;
    }
    block[blockPosition - 1] = byte;
    ++blockPosition;
    if (currentBlock == 1 && blockPosition > blockCapacity) {
        currentBlock = 2;
        blockPosition = 1;
    }
}

// The program did not fit: say so plainly and save nothing.
[[noreturn]] void reportNotSaved() {
    soundAlarm();
    platform::writeLine(pool.blocksTaken < 2 ? noMemoryLine : programTooLongLine);
    platform::writeLine();
    platform::writeLine("Press a key to continue");
    waitForKey();
    abortRun();
}

[[noreturn]] void refuseOutputName(int message) {
    showMessage(static_cast<std::int16_t>(message));
    abortRun();
}

// Before any byte goes out: the program is fetched only when it can be
// saved under exactly the name given, as a new file.  A name that is cut,
// that the host cannot hold as it stands, or whose folder takes no new
// file shows 19; any entry already at the name shows 10.
void testOutputName() {
    const std::string& path = settings.outputPath;
    if (!settings.outputPathWhole || platform::hostPath(path).empty())
        refuseOutputName(cannotCreateMessage);
    if (platform::entryExists(path))
        refuseOutputName(outputExistsMessage);
    if (!platform::canCreateNewFile(path))
        refuseOutputName(cannotCreateMessage);
}

}  // namespace

void receiveProgram() {
    blockPosition = 1;
    idleCount = 0;
    currentBlock = 1;
    droppedBytes = false;
    allocatePool();

    testOutputName();

    writePort(settings.uartDataPort, 0x01);
    platform::delayMs(50);
    writePort(settings.uartDataPort, 0x01);
    platform::delayMs(50);
    writePort(settings.uartDataPort, 0x01);

    while (waitForByte() != readyByte && !platform::keyPressed()) {
    }
    if (platform::keyPressed())
        keyAbort();

    openWorkWindow();
    platform::delayMs(100);
    platform::writeLine();
    platform::writeText("Saving");
    platform::setTextColor(15 + 128);
    platform::writeText("...");
    platform::writeLine();
    platform::setTextColor(7);
    platform::writeLine();

    writePort(settings.uartDataPort, 'W');
    platform::delayMs(100);
    writePort(settings.uartDataPort, '-');
    platform::delayMs(100);
    writePort(settings.uartDataPort, '\r');

    std::uint8_t byte = 0;
    do {
        byte = waitForByte();
    } while (byte >= firstProgramByteBelow && !platform::keyPressed());

    // Between two bytes only a store, the position update and the status
    // polls: no allocation, no screen output, no pause.
    const std::uint16_t statusPort = settings.uartStatusPort;
    const std::uint16_t receivePort = settings.uartReceivePort;
    for (;;) {
        idleCount = 0;
        storeByte(byte);
        for (;;) {
            const std::uint8_t status = readPort(statusPort);
            ++idleCount;
            if (status == byteWaiting || idleCount >= idleLimit || platform::keyPressed())
                break;
        }
        byte = readPort(receivePort);
        if (idleCount >= idleLimit || platform::keyPressed())
            break;
    }
    if (platform::keyPressed())
        keyAbort();
    if (droppedBytes)
        reportNotSaved();

    lastBlockCount = blockPosition - 1;
    writeProgramFile();
    freePool();
    soundCompletion();
    restoreCursor();
    platform::clearWindow();
    abortRun();
}

}  // namespace kfetch
