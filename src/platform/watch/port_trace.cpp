/*
 * Turns port accesses and host events into lines appended to trace.text, folding identical
 * accesses in a row into one. The current run is held in the PortTrace until a different access, a
 * host event or a direct takeTraceRun closes it, so its line is missing from the text until then.
 */
#include "platform/watch/port_trace.h"

#include <cstdio>

#include "platform/watch/hex.h"

namespace platform {

std::string traceSeconds(const PortTrace& trace, std::chrono::steady_clock::time_point at) {
    // An instant before the start gives 0, which keeps both parts below from going negative. 412
    // microseconds print as 0.000412.
    const auto micros =
        at > trace.start ? std::chrono::duration_cast<std::chrono::microseconds>(at - trace.start).count() : 0;
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(micros / 1000000),
                  static_cast<long long>(micros % 1000000));
    return text;
}

void takeTraceRun(PortTrace& trace) {
    if (!trace.runOpen)
        return;
    trace.runOpen = false;
    // The line bears the time of the run's first access, since continueTraceRun leaves runAt
    // alone.
    trace.text += traceSeconds(trace, trace.runAt);
    trace.text += trace.runWrite ? " out " : " in ";
    appendHex(trace.text, trace.runAddress, 4);
    trace.text += ' ';
    appendHex(trace.text, trace.runValue, 2);
    if (!trace.runName.empty()) {
        trace.text += ' ';
        trace.text += trace.runName;
    }
    if (trace.runCount > 1) {
        trace.text += " x";
        trace.text += std::to_string(trace.runCount);
    }
    trace.text += '\n';
}

bool continueTraceRun(PortTrace& trace, bool write, std::uint16_t address, std::uint8_t value) {
    if (!trace.runOpen || trace.runWrite != write || trace.runAddress != address || trace.runValue != value)
        return false;
    ++trace.runCount;
    return true;
}

void startTraceRun(PortTrace& trace, bool write, std::uint16_t address, std::uint8_t value, std::string_view name,
                   std::chrono::steady_clock::time_point at) {
    // The old run's line has to be made before its fields are overwritten below.
    takeTraceRun(trace);
    trace.runOpen = true;
    trace.runWrite = write;
    trace.runAddress = address;
    trace.runValue = value;
    trace.runName.assign(name);
    trace.runAt = at;
    trace.runCount = 1;
}

void traceAccess(PortTrace& trace, bool write, std::uint16_t address, std::uint8_t value, std::string_view name,
                 std::chrono::steady_clock::time_point at) {
    if (!continueTraceRun(trace, write, address, value))
        startTraceRun(trace, write, address, value, name, at);
}

void traceEvent(PortTrace& trace, std::string_view event, std::chrono::steady_clock::time_point at) {
    // Closing the run first keeps the lines in order; the same access after the event opens a new
    // run.
    takeTraceRun(trace);
    trace.text += traceSeconds(trace, at);
    trace.text += " host ";
    // A line break within the event would split it into two trace lines.
    for (char c : event)
        trace.text += (c == '\n' || c == '\r') ? ' ' : c;
    trace.text += '\n';
}

}  // namespace platform
