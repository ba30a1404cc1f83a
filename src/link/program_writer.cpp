#include "link/program_writer.h"

#include "console/message_viewer.h"
#include "console/screen_routines.h"
#include "driver/run.h"
#include "driver/run_settings.h"
#include "link/buffer_pool.h"
#include "link/receive_transfer.h"
#include "platform/screen/console.h"
#include "platform/files/dos_files.h"
#include "platform/process/process.h"

namespace kfetch {

namespace {

bool outputUnfinished = false;
constexpr int fileExistsError = 80;  // DOS: the file exists

void writeBlock(platform::TextFile& file, int slot, std::int32_t count) {
    const auto* bytes = reinterpret_cast<const char*>(pool.poolBlocks[slot]);
    if (bytes && count > 0)
        platform::writeBytes(file, std::string_view(bytes, static_cast<std::size_t>(count)));
}

// Creates the output file as a new file.  When that fails the run ends:
// an entry that took the name meanwhile is left alone (message 10), any
// other failure shows 19.
void createOutputFile(platform::TextFile& file) {
    int created = 0;
    {
        platform::IoCheckingOff unchecked;
        platform::createNewFile(file, settings.outputPath);
        created = platform::ioResult();
    }
    if (created != 0) {
        const int message = created == fileExistsError ? outputExistsMessage : cannotCreateMessage;
        showMessage(static_cast<std::int16_t>(message));
        abortRun();
    }
    outputUnfinished = true;
    // A processor fault cannot use the file services: it removes the file by
    // this host path itself.
    platform::setFileToRemoveAtFault(file.hostName);
}

// Writes the header and the received bytes and closes the file.  False
// when the file could not be written whole; it is then removed rather than
// left behind as if complete.
bool writeReceivedBytes(platform::TextFile& file) {
    platform::IoCheckingOff unchecked;
    if (settings.baudText == "300") {
        platform::writeBytes(file, "\r\n");
        platform::writeBytes(file, headerText);
        platform::writeBytes(file, "\r\n");
    }
    if (currentBlock == 2) {
        writeBlock(file, 0, blockCapacity);
        writeBlock(file, 1, lastBlockCount);
    } else {
        writeBlock(file, 0, lastBlockCount);
    }
    platform::closeFile(file);
    if (platform::ioResult() == 0) {
        outputUnfinished = false;
        platform::clearFileToRemoveAtFault();
        return true;
    }
    platform::closeFile(file);
    platform::ioResult();
    abandonOutputFile();
    return false;
}

}  // namespace

void abandonOutputFile() {
    if (outputUnfinished)
        platform::eraseFile(settings.outputPath);
    outputUnfinished = false;
    platform::clearFileToRemoveAtFault();
}

void writeProgramFile() {
    platform::TextFile file;
    createOutputFile(file);
    if (!writeReceivedBytes(file)) {
        showMessage(cannotCreateMessage);
        abortRun();
    }
    soundCompletion();
    platform::writeLine();
    platform::writeLine(spacePrompt);
    while (platform::readKey() != 0x20) {
    }
}

}  // namespace kfetch
