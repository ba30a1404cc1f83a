// The platform's watch on the line, for the operator and for whoever
// diagnoses a set-up: a status row under the program's screen (and the
// terminal's title) while the run goes on, a summary line on standard
// error at the end of a run in plain mode, and the port trace file.
// Fed by the port accesses (ports.cpp) and by the host's events; it never
// ends or slows the run, and changes nothing of the program's screen.
//   KFETCH_STATUS   on (default) | off: no row, no title, no summary line
//   KFETCH_TRACE    FILE: the port trace (platform/watch/port_trace.h), written
//                   each second and at every end of the run
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/watch/line_view.h"

namespace platform {

struct LineWatchSettings {
    bool status = true;
    std::string tracePath;  // empty: no trace
};

// Reads the settings; a KFETCH_STATUS that is neither on nor off ends the
// run with deviceFailure naming it.
LineWatchSettings lineWatchSettingsFromEnvironment();

// Begins the watch (start-up, once the devices are installed): the trace
// file is made now.  A file that cannot be made is reported at the end.
void startLineWatch(const LineWatchSettings& settings);
// Forgets the watch and its trace, writing nothing (for tests).
void stopLineWatch();

namespace detail {
extern bool lineWatched;
void watchPortAccess(bool write, std::uint16_t address, std::uint8_t value);
}  // namespace detail

// One port access, after the backend answered it.  Nothing but a test of a
// flag while the watch is not running.
inline void notePortAccess(bool write, std::uint16_t address, std::uint8_t value) {
    if (detail::lineWatched)
        detail::watchPortAccess(write, address, value);
}

// A host event for the trace ("COM1 opened /dev/pts/3", "key 1B", ...).
void noteHostEvent(std::string_view event);
// Whether host events are kept (a trace is being written): a caller may
// skip making the text otherwise.
bool hostEventsTraced();
// What stands behind COM1 to COM4 (`port` 0 to 3; -1: all of them), for
// the status row.
void notePortDevice(int port, std::string_view device);

// The end of the run, in the end sequence's order: the row's final text
// before the display closes; the summary line in plain mode once it has
// closed; last of all the trace's end line, the file written and closed,
// and the line that says a trace could not be written.
void showFinalLineStatus();
void writeLineSummary();
void endLineWatch(int exitStatus);

// What the watch has seen so far (for tests).
const LineView& watchedLine();

}  // namespace platform
