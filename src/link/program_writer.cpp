#include "link/program_writer.h"

#include "console/message_viewer.h"
#include "console/screen_routines.h"
#include "driver/run.h"
#include "driver/run_settings.h"
#include "link/buffer_pool.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/process.h"

namespace kfetch {

namespace {

bool outputUnfinished = false;

void writeBlock(platform::TextFile& file, int slot, std::int32_t count) {
    const auto* bytes = reinterpret_cast<const char*>(pool.poolBlocks[slot]);
    if (bytes && count > 0)
        platform::writeBytes(file, std::string_view(bytes, static_cast<std::size_t>(count)));
}

// Creates the file and writes the header and the received bytes.  False
// when it could not be created or not be written whole; an incomplete file
// is removed rather than left behind as if complete.
bool saveReceivedBytes() {
    platform::IoCheckingOff unchecked;
    platform::TextFile file;
    platform::createForWriting(file, settings.outputPath);
    if (platform::ioResult() != 0)
        return false;
    outputUnfinished = true;
    platform::setFileToRemoveAtFault(file.hostName);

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
    if (!saveReceivedBytes()) {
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
