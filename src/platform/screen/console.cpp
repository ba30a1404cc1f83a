#include "platform/screen/console.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "platform/host/devices.h"
#include "platform/files/dos_files.h"
#include "platform/watch/hex.h"
#include "platform/host/host_process.h"
#include "platform/host/host_wait.h"
#include "platform/watch/late_bytes.h"
#include "platform/watch/line_watch.h"
#include "platform/end/run_end.h"
#include "platform/ports/status_pacing.h"

namespace platform {

namespace {

TextScreen theScreen;
std::uint32_t shownChanges = ~0u;
bool breakKeyOn = true;
std::optional<Key> lookahead;  // a key taken from the device but not yet read
std::optional<std::uint8_t> pendingScan;

// Ctrl-C as a signal (when standard input is not the terminal) ends the run
// while the break key is on, and is the key 3 after that.
std::atomic<bool> interruptSeen{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

void onInterrupt() {
    interruptSeen = true;
    wakeHostWaits();  // a key wait that began just before ends now
}

// Ctrl-Break ends a DOS program with exit code 255.
[[noreturn]] void breakExit() { endProcess(255); }

// Key waits.  A key test that follows one that found nothing, with no port
// access, delay or screen change in between, belongs to a loop that does
// nothing but wait for a key: it sleeps until a key comes, a step at a time.
// Key tests between port accesses (the transfer) never sleep.
constexpr std::chrono::milliseconds keyWaitStep{100};
// Once input has ended, a key wait that has gone on this long goes on as if
// Space had been pressed.  Loops that only empty the keyboard after a key
// never wait that long, so they end.
constexpr std::chrono::milliseconds standInAfter{50};

bool lastTestEmpty = false;
std::uint32_t activityAtLastTest = 0;
std::uint32_t changesAtLastTest = 0;
std::chrono::milliseconds waited{0};  // how long the current key wait has slept
bool inputEndNoted = false;

bool onlyWaitingForKey() {
    return lastTestEmpty && deviceAccesses() == activityAtLastTest && theScreen.changes == changesAtLastTest;
}

// Takes a key from the device into the lookahead.  `wait`: how long the
// device may sleep for one (0: a test that returns at once).
bool takeDeviceKey(std::chrono::milliseconds wait) {
    Keyboard* keyboard = devices().keyboard;
    bool waiting = false;
    if (!interruptSeen && keyboard)
        waiting = wait.count() > 0 ? keyboard->awaitKey(wait) : !keyTestsCovered() && keyboard->keyWaiting();
    if (interruptSeen) {
        interruptSeen = false;
        if (breakKeyOn)
            breakExit();
        lookahead = Key{3, 0};
        return true;
    }
    if (!waiting)
        return false;
    lookahead = keyboard->takeKey();
    if (hostEventsTraced())
        noteHostEvent("key " + hexText(lookahead->ch, 2) + " " + hexText(lookahead->scan, 2) + " taken");
    if (breakKeyOn && lookahead->ch == 3)
        breakExit();
    return true;
}

// One key test; `mustWait`: the caller waits for a key whatever else happens.
bool testForKey(bool mustWait) {
    if (lookahead)
        return true;
    const bool goesOn = onlyWaitingForKey();
    const bool waiting = mustWait || goesOn;
    if (!goesOn)
        waited = std::chrono::milliseconds{0};  // a new wait begins
    bool found = false;
    Keyboard* keyboard = devices().keyboard;
    const bool ended = keyboard && keyboard->inputEnded();
    if (waiting && ended && waited >= standInAfter) {
        if (!inputEndNoted) {
            inputEndNoted = true;
            keyboard->noteInputEnded();
        }
        lookahead = Key{' ', 0};
        found = true;
    } else {
        const auto step = waiting ? (ended ? std::min(keyWaitStep, standInAfter - waited) : keyWaitStep)
                                  : std::chrono::milliseconds{0};
        found = takeDeviceKey(step);
        waited += step;
    }
    if (found)
        waited = std::chrono::milliseconds{0};
    lastTestEmpty = !found;
    activityAtLastTest = deviceAccesses();
    changesAtLastTest = theScreen.changes;
    return found;
}

// Console output honours the I/O error state like any text operation.
bool outputBlocked(std::uintptr_t caller) {
    if (!ioErrorPending())
        return false;
    checkIoFrom(caller);
    return true;
}

void writeTextFrom(std::string_view text, std::uintptr_t caller) {
    if (outputBlocked(caller))
        return;
    screenWriteText(theScreen, text);
    if (Display* display = devices().display)
        display->text(text);
}

// Puts code page 437 text on screen row `row`, columns 2 to 79 (the work
// window's), light red, the rest of them blank; the cursor, the window and
// the current attribute stay.  True when a cell changed.
bool showNoticeRow(int row, std::string_view cp437) {
    constexpr int first = 2;
    constexpr int last = screenColumns - 1;
    constexpr std::uint8_t lightRed = 0x0C;
    bool changed = false;
    for (int column = first; column <= last; ++column) {
        const std::size_t at = static_cast<std::size_t>(column - first);
        const Cell cell{at < cp437.size() ? static_cast<std::uint8_t>(cp437[at]) : std::uint8_t{' '}, lightRed};
        if (theScreen.at(column, row) != cell) {
            theScreen.at(column, row) = cell;
            changed = true;
        }
    }
    if (changed)
        ++theScreen.changes;
    return changed;
}

// Where the program waits: a look for bytes after a transfer's silence, and
// its rows back at once after a clear of the screen.
void watchTheLine() {
    if (watchForLateBytes())
        showLateBytesRows();
}

}  // namespace

void showLateBytesRows() {
    const std::optional<LateBytesRows> rows = lateBytesRows();
    if (!rows)
        return;
    const bool firstChanged = showNoticeRow(rows->firstRow, rows->first);
    if (showNoticeRow(rows->firstRow + 1, rows->second) || firstChanged)
        presentScreen();
}

void resetConsole() {
    theScreen = TextScreen{};
    shownChanges = ~0u;
    breakKeyOn = true;
    lookahead.reset();
    pendingScan.reset();
    interruptSeen = false;
    lastTestEmpty = false;
    waited = std::chrono::milliseconds{0};
    inputEndNoted = false;
    catchInterrupt(onInterrupt);
}

const TextScreen& screen() { return theScreen; }

void presentScreen() {
    Display* display = devices().display;
    if (theScreen.changes == shownChanges && !(display && display->needsShowing()))
        return;
    shownChanges = theScreen.changes;
    if (display)
        display->show(theScreen);
}

void setWindow(int left, int top, int right, int bottom) { screenSetWindow(theScreen, left, top, right, bottom); }

void clearWindow() { screenClearWindow(theScreen); }

void setTextColor(int colour) {
    std::uint8_t attr = theScreen.attr & 0x70;
    attr |= colour & 0x0F;
    if (colour >= 16)
        attr |= 0x80;
    theScreen.attr = attr;
}

void setTextBackground(int colour) {
    theScreen.attr = static_cast<std::uint8_t>((theScreen.attr & 0x8F) | ((colour & 0x07) << 4));
}

void writeText(std::string_view text) { writeTextFrom(text, KFETCH_CALLER); }

void writeLine(std::string_view text) {
    const std::uintptr_t caller = KFETCH_CALLER;
    if (outputBlocked(caller))
        return;
    if (!text.empty())
        writeTextFrom(text, caller);
    screenLineBreak(theScreen);
    if (Display* display = devices().display)
        display->lineBreak();
}

bool keyPressed() {
    endIfTerminationRequested();
    if (pendingScan || lookahead)
        return true;
    watchTheLine();
    presentScreen();
    return testForKey(false);
}

std::uint8_t readKey() {
    endIfTerminationRequested();
    if (pendingScan) {
        const std::uint8_t scan = *pendingScan;
        pendingScan.reset();
        return scan;
    }
    presentScreen();
    watchTheLine();
    while (!testForKey(true)) {
        endIfTerminationRequested();
        watchTheLine();
        presentScreen();
    }
    const Key key = *lookahead;
    lookahead.reset();
    if (key.ch == 0)
        pendingScan = key.scan;
    return key.ch;
}

void startTone(unsigned hz) {
    if (Speaker* speaker = devices().speaker)
        speaker->startTone(hz);
}

void stopTone() {
    if (Speaker* speaker = devices().speaker)
        speaker->stopTone();
}

void delayMs(std::uint16_t ms) {
    endIfTerminationRequested();
    noteDeviceAccess();
    endStatusRun();
    watchTheLine();
    presentScreen();
    if (ms == 0)
        return;
    if (Clock* clock = devices().clock)
        clock->sleepMs(ms);
}

void disableBreakKey() { breakKeyOn = false; }

bool breakKeyEnabled() { return breakKeyOn; }

std::uint16_t biosReadCursorShape() { return theScreen.cursorShape; }

void biosSetCursorShape(std::uint16_t shape) {
    theScreen.cursorShape = shape;
    ++theScreen.changes;
}

}  // namespace platform
