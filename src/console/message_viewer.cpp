/*
 * Finds the lines between [n] and [n+1] in the bound text file and shows them page by page.
 * showMessage opens the file, skips to the start marker, prints until the end marker, end of file
 * or Esc, and closes it again. bindMessageFile must have run before, since the path is shared
 * through boundPath. A file that does not open ends the run through abortRun; a missing start
 * marker is reported and control returns to the caller.
 */
#include "console/message_viewer.h"

#include "console/screen_routines.h"
#include "driver/run.h"
#include "platform/screen/console.h"
#include "platform/files/dos_files.h"

namespace kfetch {

namespace {

std::string boundPath;

std::string marker(int n) { return "[" + std::to_string(n) + "]"; }

[[noreturn]] void reportOpenFailure() {
    platform::clearWindow();
    soundAlarm();
    platform::writeLine();
    platform::writeLine("Error while opening Khelp.txt !");
    platform::writeLine("Press a key to continue");
    platform::writeLine(boundPath);
    waitForKey();
    abortRun();
}

void reportDamagedFile(platform::TextFile& file) {
    openWorkWindow();
    platform::writeLine("Corrupt Khelp.txt");
    platform::writeLine();
    platform::writeLine("Press a key to continue");
    waitForKey();
    emptyKeyboard();
    platform::closeFile(file);
}

// Space or Esc; every other key is dropped.
std::uint8_t pageKey() {
    for (;;) {
        const std::uint8_t key = platform::readKey();
        if (key == 0x20 || key == 0x1B)
            return key;
    }
}

}  // namespace

void bindMessageFile(std::string_view path) { boundPath = std::string(path); }

const std::string& messageFilePath() { return boundPath; }

void showMessage(std::int16_t n) {
    hideCursor();
    openWorkWindow();
    bool stop = false;
    soundAlarm();
    const std::string startMarker = marker(n);
    const std::string endMarker = marker(n + 1);

    platform::TextFile file;
    {
        // With checking off, a failed open is picked up here through ioResult; the scope ends
        // before the first read.
        platform::IoCheckingOff unchecked;
        platform::openForReading(file, boundPath);
        if (platform::ioResult() != 0)
            reportOpenFailure();
    }

    for (;;) {
        const std::string line = platform::readLine(file);
        if (line == startMarker || platform::atEof(file))
            break;
    }
    if (platform::atEof(file)) {
        reportDamagedFile(file);
        return;
    }

    std::string line;
    do {
        // Counts lines read, not lines printed: when the end marker is the 19th, 18 lines show and
        // the page prompt still appears.
        int count = 0;
        do {
            ++count;
            line = platform::readLine(file);
            if (line != endMarker)
                platform::writeLine(line);
        } while (count != linesPerPage && line != endMarker && !platform::atEof(file));
        if (count == linesPerPage) {
            platform::writeLine();
            platform::writeText(pagePrompt);
            const std::uint8_t key = pageKey();
            openFullScreen();
            if (key == 0x1B)
                stop = true;
        }
    } while (line != endMarker && !platform::atEof(file) && !stop);

    platform::closeFile(file);
    platform::writeLine();
    if (!stop) {
        platform::writeText(finalPrompt);
        waitForKey();
    }
    // waitForKey leaves its key in the buffer; left there, it would answer the next wait at once.
    emptyKeyboard();
    restoreCursor();
}

}  // namespace kfetch
