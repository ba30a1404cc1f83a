/*
 * Checks the text that a port trace makes of accesses and host events. Steps with times in
 * microseconds are played into a fresh PortTrace, and its text is compared whole. Accesses with
 * the same direction, address and value gather in an open run, which becomes one counted line when
 * a different access or an event comes, or when the run is taken at the end.
 */
#include "platform/watch/port_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::chrono::microseconds;
const std::chrono::steady_clock::time_point t0{};

struct Step {
    long us;
    bool write;
    std::uint16_t address;
    std::uint8_t value;
    const char* name;  // nullptr: a host event, `event`
    const char* event;
};
Step in(long us, std::uint16_t a, std::uint8_t v, const char* name) { return {us, false, a, v, name, nullptr}; }
Step out(long us, std::uint16_t a, std::uint8_t v, const char* name) { return {us, true, a, v, name, nullptr}; }
Step host(long us, const char* event) { return {us, false, 0, 0, nullptr, event}; }

std::string traced(const std::vector<Step>& steps, bool takeRun = true) {
    platform::PortTrace trace;
    // The trace starts 1000 microseconds after t0 so that a step can lie before it: -500 becomes
    // t0 + 500, which must show as 0.000000.
    trace.start = t0 + microseconds(1000);
    for (const Step& s : steps) {
        const auto at = t0 + microseconds(1000 + s.us);
        // This tests for a null pointer, not for an empty name: the read of 0061 has the name ""
        // and is still traced as an access.
        if (s.name)
            platform::traceAccess(trace, s.write, s.address, s.value, s.name, at);
        else
            platform::traceEvent(trace, s.event, at);
    }
    // Without this the run still open after the last step would be missing from the text.
    if (takeRun)
        platform::takeTraceRun(trace);
    return trace.text;
}

std::vector<Step> repeated(Step step, int times) { return std::vector<Step>(static_cast<std::size_t>(times), step); }

TEST(PortTrace, LinesAndCollapsedRuns) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* text;
    } cases[] = {
        {"one read", {in(5, 0x3FD, 0x60, "COM1.LSR")}, "0.000005 in 03FD 60 COM1.LSR\n"},
        {"one write", {out(1234567, 0x3F8, 0x57, "COM1.THR")}, "1.234567 out 03F8 57 COM1.THR\n"},
        {"a run of the same read, timed at its first", repeated(in(70, 0x3FD, 0x60, "COM1.LSR"), 32700),
         "0.000070 in 03FD 60 COM1.LSR x32700\n"},
        {"another value ends the run",
         {in(1, 0x3FD, 0x60, "COM1.LSR"), in(2, 0x3FD, 0x60, "COM1.LSR"), in(3, 0x3FD, 0x61, "COM1.LSR"),
          in(4, 0x3F8, 0x2A, "COM1.RBR")},
         "0.000001 in 03FD 60 COM1.LSR x2\n0.000003 in 03FD 61 COM1.LSR\n0.000004 in 03F8 2A COM1.RBR\n"},
        {"a write of the same value is not a read",
         {in(1, 0x37A, 0x0C, "LPT1.CTRL"), out(2, 0x37A, 0x0C, "LPT1.CTRL")},
         "0.000001 in 037A 0C LPT1.CTRL\n0.000002 out 037A 0C LPT1.CTRL\n"},
        {"identical writes collapse too", repeated(out(9, 0x3F8, 0x01, "COM1.THR"), 3),
         "0.000009 out 03F8 01 COM1.THR x3\n"},
        {"a host event ends the run and comes after it",
         {in(1, 0x3FD, 0x60, "COM1.LSR"), in(2, 0x3FD, 0x60, "COM1.LSR"), host(3, "key 1B 01 taken"),
          in(4, 0x3FD, 0x60, "COM1.LSR")},
         "0.000001 in 03FD 60 COM1.LSR x2\n0.000003 host key 1B 01 taken\n0.000004 in 03FD 60 COM1.LSR\n"},
        {"an address without a name", {in(1, 0x0061, 0xFF, "")}, "0.000001 in 0061 FF\n"},
        {"line ends in an event's text become blanks", {host(0, "a\nb")}, "0.000000 host a b\n"},
        {"before the start counts as 0", {host(-500, "early")}, "0.000000 host early\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(traced(c.steps), c.text) << c.what;
}

TEST(PortTrace, OpenRunIsWrittenOnlyWhenItEnds) {
    // The five reads come at 10 to 14 microseconds, and their line carries the time of the first,
    // 0.000010.
    std::vector<Step> steps = {host(0, "trace started")};
    for (int i = 0; i < 5; ++i)
        steps.push_back(in(10 + i, 0x3FD, 0x60, "COM1.LSR"));
    EXPECT_EQ(traced(steps, false), "0.000000 host trace started\n");
    EXPECT_EQ(traced(steps, true), "0.000000 host trace started\n0.000010 in 03FD 60 COM1.LSR x5\n");
}

TEST(PortTrace, SecondsToTheMicrosecond) {
    platform::PortTrace trace;
    trace.start = t0;
    struct Case {
        // Needs long long because 3723000042 does not fit a 32-bit long. It is 3723 seconds and 42
        // microseconds; the seconds are not split into minutes or hours, and the fraction keeps
        // its leading zeros.
        long long us;
        const char* text;
    } cases[] = {
        {0, "0.000000"}, {1, "0.000001"}, {999999, "0.999999"}, {1000000, "1.000000"}, {3723000042LL, "3723.000042"}};
    for (const Case& c : cases)
        EXPECT_EQ(platform::traceSeconds(trace, t0 + microseconds(c.us)), c.text);
}

}  // namespace
