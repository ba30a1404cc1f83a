// The port trace's lines: one per port access, seconds since the start of
// the trace (to the microsecond), `in` or `out`, address and value in
// hexadecimal and the register's name,
//   12.345678 in 03FD 60 COM1.LSR
// and the host's own events, `host` and a text:
//   0.000412 host COM1 opened /dev/pts/3
// Identical accesses in a row make one line with their count, written once
// a different line comes (or at takeTraceRun):
//   0.004100 in 03FD 60 COM1.LSR x32700
// Text only; the file is written elsewhere (line_watch.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct PortTrace {
    std::chrono::steady_clock::time_point start{};
    std::string text;  // lines made and not yet written out
    // The run of identical accesses still open.
    bool runOpen = false;
    bool runWrite = false;
    std::uint16_t runAddress = 0;
    std::uint8_t runValue = 0;
    std::string runName;
    std::chrono::steady_clock::time_point runAt{};
    unsigned long runCount = 0;
};

// "12.345678": seconds since the trace's start, never negative.
std::string traceSeconds(const PortTrace& trace, std::chrono::steady_clock::time_point at);

// An access identical to the open run's (a register's name only changes
// with a line control write, which is another access) is counted in it:
// true.  Otherwise the caller starts a run of its own with its name.
bool continueTraceRun(PortTrace& trace, bool write, std::uint16_t address, std::uint8_t value);
void startTraceRun(PortTrace& trace, bool write, std::uint16_t address, std::uint8_t value, std::string_view name,
                   std::chrono::steady_clock::time_point at);
// Both in one.
void traceAccess(PortTrace& trace, bool write, std::uint16_t address, std::uint8_t value, std::string_view name,
                 std::chrono::steady_clock::time_point at);
void traceEvent(PortTrace& trace, std::string_view event, std::chrono::steady_clock::time_point at);

// Ends the open run of accesses: its line goes to `text` now.
void takeTraceRun(PortTrace& trace);

}  // namespace platform
