/*
 * Feeds each watched port access to the trace and to the line view, and redraws the status row
 * from that view at intervals. The settings, view, trace and deadlines are file-level state shared
 * by all functions here. startLineWatch clears and sets them up; the final row and the summary
 * must come before endLineWatch, which switches the status off. The view itself stays readable
 * until the next start or stop.
 */
#include "platform/watch/line_watch.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host/devices.h"
#include "platform/host/host_process.h"
#include "platform/watch/port_trace.h"
#include "platform/end/run_end.h"

namespace platform {

namespace detail {
bool lineWatched = false;
}

namespace {

// The row is drawn again at most this often.
constexpr std::chrono::milliseconds rowEvery{250};
// What the trace holds goes to its file at least this often.
constexpr std::chrono::seconds traceEvery{1};

bool statusOn = false;
LineView view;
std::chrono::steady_clock::time_point nextRow{};

bool tracing = false;  // a trace is being written
std::string tracePath;
std::FILE* traceFile = nullptr;
// Kept after tracing stops, so that endLineWatch can report it.
std::string traceFailure;  // why the trace could not be written, once it could not
PortTrace trace;
std::chrono::steady_clock::time_point nextTraceWrite{};

std::chrono::steady_clock::time_point now() {
    Clock* clock = devices().clock;
    return clock ? clock->now() : std::chrono::steady_clock::now();
}

// The time of an access.  An access that repeats the one before (the empty
// status reads of a wait) takes that one's time for a few dozen repeats
// before the clock is read again: the row, the trace's writes and the
// trace's lines need no finer time than that.
constexpr unsigned repeatsPerClockRead = 64;
std::chrono::steady_clock::time_point lastAccessAt{};
// A packed access uses 25 bits, so this start value matches none and the first access reads the
// clock.
unsigned lastAccess = ~0u;
unsigned accessRepeats = 0;

std::chrono::steady_clock::time_point accessTime(bool write, std::uint16_t address, std::uint8_t value) {
    // Direction, address and value in one number: reading 0x60 from 0x3FD gives 0x0003FD60, and a
    // write adds 0x01000000.
    const unsigned access = (write ? 1u << 24 : 0u) | static_cast<unsigned>(address) << 8 | value;
    // The first access reads the clock, the next 63 equal ones share its time, and the 64th repeat
    // reads it again.
    if (access == lastAccess && ++accessRepeats < repeatsPerClockRead)
        return lastAccessAt;
    lastAccess = access;
    accessRepeats = 0;
    lastAccessAt = now();
    return lastAccessAt;
}

// The trace stops at its first failure; the run goes on.
void failTrace(int error) {
    // The error comes as an argument, so the fclose below cannot change which cause is reported.
    traceFailure = error != 0 ? std::strerror(error) : "write failed";
    if (traceFile)
        std::fclose(traceFile);
    traceFile = nullptr;
    tracing = false;
    trace = PortTrace{};
}

void writeTrace() {
    if (!traceFile || trace.text.empty())
        return;
    // Cleared so that a failure which sets no errno is not reported with an older cause.
    errno = 0;
    // The flush hands the text to the system at each write and brings errors out now, not at the
    // close.
    if (std::fwrite(trace.text.data(), 1, trace.text.size(), traceFile) != trace.text.size() ||
        std::fflush(traceFile) != 0) {
        failTrace(errno);
        return;
    }
    trace.text.clear();
}

// Nothing runs on a timer: a due write waits for the next access or event.
void writeTraceWhenDue(std::chrono::steady_clock::time_point at) {
    if (at < nextTraceWrite)
        return;
    nextTraceWrite = at + traceEvery;
    writeTrace();
}

// Null when the status is off, no display is set or it shows plain lines; callers then draw
// nothing.
Display* rowDisplay() {
    Display* display = devices().display;
    return statusOn && display && !display->plainLines() ? display : nullptr;
}

void updateWatching() { detail::lineWatched = statusOn || tracing; }

}  // namespace

LineWatchSettings lineWatchSettingsFromEnvironment() {
    LineWatchSettings settings;
    // A variable set to empty text counts as not set.
    if (const char* status = std::getenv("KFETCH_STATUS"); status && *status) {
        const std::string_view value = status;
        if (value == "off")
            settings.status = false;
        else if (value != "on")
            deviceFailure("KFETCH_STATUS=" + std::string(value) + ": not one of on, off", badSettingError);
    }
    if (const char* path = std::getenv("KFETCH_TRACE"); path && *path)
        settings.tracePath = path;
    return settings;
}

void startLineWatch(const LineWatchSettings& settings) {
    // This also clears the view, so device names given by notePortDevice before the start are
    // lost.
    stopLineWatch();
    statusOn = settings.status;
    tracePath = settings.tracePath;
    if (!tracePath.empty()) {
        trace.start = now();
        // An existing file at this path is emptied.
        traceFile = std::fopen(tracePath.c_str(), "wb");
        if (traceFile) {
            tracing = true;
            char started[64] = "";
            // The steady clock has no date, so the wall clock supplies it for this one event.
            const std::time_t wall = std::time(nullptr);
            if (const std::tm* utc = std::gmtime(&wall))
                std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S UTC", utc);
            traceEvent(trace, std::string("trace started ") + started, trace.start);
            // Written at once, so that a file that takes no data shows up at the start.
            writeTrace();
            nextTraceWrite = trace.start + traceEvery;
        } else {
            failTrace(errno);
        }
    }
    updateWatching();
}

void stopLineWatch() {
    // Closes without writing what the trace still holds; endLineWatch is the way to end with a
    // full trace.
    if (traceFile)
        std::fclose(traceFile);
    traceFile = nullptr;
    tracing = false;
    statusOn = false;
    tracePath.clear();
    traceFailure.clear();
    trace = PortTrace{};
    view = LineView{};
    nextRow = {};
    nextTraceWrite = {};
    // Otherwise a first access equal to the last one of the old watch could get its old time.
    lastAccess = ~0u;
    updateWatching();
}

void detail::watchPortAccess(bool write, std::uint16_t address, std::uint8_t value) {
    const auto at = accessTime(write, address, value);
    if (tracing) {
        // An access that the current run takes in needs no register name. A new run is named here,
        // ahead of observeAccess, because a line control write changes what offsets 0 and 1 are
        // called.
        if (!continueTraceRun(trace, write, address, value))
            startTraceRun(trace, write, address, value, registerName(view, write, address), at);
        writeTraceWhenDue(at);
    }
    observeAccess(view, write, address, value, at);
    // Without a row (plain lines, KFETCH_STATUS=off) the next look is put
    // off as well: this runs at every port access.
    if (at >= nextRow) {
        nextRow = at + rowEvery;
        if (Display* display = rowDisplay())
            display->showStatus(statusText(view, at), false);
    }
}

// Lets callers skip building an event text that nobody would write.
bool hostEventsTraced() { return tracing; }

void noteHostEvent(std::string_view event) {
    if (!tracing)
        return;
    const auto at = now();
    traceEvent(trace, event, at);
    writeTraceWhenDue(at);
}

// Port 0 is COM1; a negative port gives all of them the same name.
void notePortDevice(int port, std::string_view device) {
    for (int i = 0; i < static_cast<int>(view.uarts.size()); ++i)
        if (port < 0 || port == i)
            view.uarts[static_cast<std::size_t>(i)].device = std::string(device);
}

void showFinalLineStatus() {
    // Without a status read there is no line to sum up, and the row is left as it is.
    if (Display* display = rowDisplay(); display && view.line >= 0)
        display->showStatus(finalStatusText(view, now()), true);
}

void writeLineSummary() {
    Display* display = devices().display;
    if (!statusOn || !display || !display->plainLines())
        return;
    const std::string line = summaryLine(view, now());
    if (line.empty())
        return;
    writeErrorOutput(line);
    writeErrorOutput("\n");
}

void endLineWatch(int exitStatus) {
    if (tracing) {
        traceEvent(trace, "run ends, exit status " + std::to_string(exitStatus), now());
        // A failure in here closes the file and sets it to null, hence the test before the close
        // below.
        writeTrace();
        if (traceFile && std::fclose(traceFile) != 0)
            traceFailure = std::strerror(errno);
        traceFile = nullptr;
        tracing = false;
    }
    // Outside the block above, since a trace that failed earlier has already turned `tracing` off.
    if (!traceFailure.empty()) {
        writeErrorOutput(std::string(errorLinePrefix) + "trace " + tracePath + " could not be written (" +
                         traceFailure + "); the run went on without it\n");
        traceFailure.clear();
    }
    statusOn = false;
    updateWatching();
}

// The reference stays valid, but its contents change with each watched access.
const LineView& watchedLine() { return view; }

}  // namespace platform
