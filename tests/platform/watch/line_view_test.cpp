/*
 * Checks a view of the serial line that is built from port accesses alone: direction, address,
 * value and time. The tests write down access lists, feed them in order into a fresh LineView, and
 * then ask for a register name, the port text, the phase, the counts or the finished status rows.
 * Order matters, since a write can change what later accesses to the same UART mean, and a data
 * read counts as a byte only after a status that showed one. Times are fixed offsets from one
 * origin, so no test waits or reads a clock.
 */
#include "platform/watch/line_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::LinePhase;
using platform::LineTime;
using platform::LineView;
using std::chrono::milliseconds;

const LineTime t0{};

// One port access as a test case states it; ms counts from t0, and write is true for a value going
// out to the port.
struct Access {
    long ms;
    bool write;
    std::uint16_t address;
    std::uint8_t value;
};
Access in(long ms, std::uint16_t a, std::uint8_t v) { return {ms, false, a, v}; }
Access out(long ms, std::uint16_t a, std::uint8_t v) { return {ms, true, a, v}; }

// Replays the accesses in list order into an empty view, so a case depends on nothing but its own
// list.
LineView seen(const std::vector<Access>& accesses) {
    LineView view;
    for (const Access& a : accesses)
        platform::observeAccess(view, a.write, a.address, a.value, t0 + milliseconds(a.ms));
    return view;
}

// The program's set-up of COM1 at 9600 bit/s, 7 data bits, odd parity, 1 stop bit.
const std::vector<Access> setUp9600 = {out(0, 0x3FB, 0x80), out(0, 0x3F8, 0x0C), out(0, 0x3F9, 0x00),
                                       out(0, 0x3FB, 0x0A)};

// The first list is taken by value, so appending to it leaves the shared setUp9600 as it was for
// the other cases.
std::vector<Access> with(std::vector<Access> first, const std::vector<Access>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// One address can carry three names: 3F8 is COM1.RBR when read, COM1.THR when written, and
// COM1.DLL when written while bit 7 of COM1's line control register (3FB) is set. Writing 0A there
// clears the bit and brings THR back. An address outside the known registers, such as 3BF just
// past LPT3's three, gives an empty name.
TEST(LineView, RegisterNamesFollowTheDivisorLatch) {
    struct Case {
        std::vector<Access> before;
        bool write;
        std::uint16_t address;
        const char* name;
    } cases[] = {
        {{}, false, 0x3FD, "COM1.LSR"},
        {{}, false, 0x3F8, "COM1.RBR"},
        {{}, true, 0x3F8, "COM1.THR"},
        {{}, true, 0x2FA, "COM2.FCR"},
        {{}, false, 0x2FA, "COM2.IIR"},
        {{}, false, 0x3EE, "COM3.MSR"},
        {{}, true, 0x2EF, "COM4.SCR"},
        {{out(0, 0x3FB, 0x80)}, true, 0x3F8, "COM1.DLL"},
        {{out(0, 0x3FB, 0x80)}, true, 0x3F9, "COM1.DLM"},
        {{out(0, 0x3FB, 0x80)}, false, 0x2F8, "COM2.RBR"},  // another UART's latch
        {{out(0, 0x3FB, 0x80), out(0, 0x3FB, 0x0A)}, true, 0x3F8, "COM1.THR"},
        {{}, true, 0x378, "LPT1.DATA"},
        {{}, false, 0x279, "LPT2.STATUS"},
        {{}, true, 0x3BE, "LPT3.CTRL"},
        {{}, false, 0x3BF, ""},
        {{}, false, 0x0060, ""},
    };
    // The name is asked for without observing the access itself, so the list in before is the
    // whole history that decides it.
    for (const Case& c : cases)
        EXPECT_EQ(platform::registerName(seen(c.before), c.write, c.address), c.name) << std::hex << c.address;
}

// The rate is 115200 divided by the 16-bit divisor: 0180 is 384, which gives 300, and 0006 gives
// 19200. The COM3 and COM4 cases leave out the high divisor byte, which then counts as 0. The
// frame comes from the line control value: 1A means 7 data bits, even parity and 1 stop bit. A
// UART that was read but not set up shows its name alone, as COM2 does in the last case.
TEST(LineView, PortTextIsTheLineAsProgrammed) {
    struct Case {
        std::vector<Access> accesses;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{in(0, 0x3FD, 0x60)}, "COM1"},
        {with(setUp9600, {in(0, 0x3FD, 0x60)}), "COM1: 9600 7O1"},
        {{out(0, 0x2FB, 0x80), out(0, 0x2F8, 0x80), out(0, 0x2F9, 0x01), out(0, 0x2FB, 0x07), in(0, 0x2FD, 0x60)},
         "COM2: 300 8N2"},
        {{out(0, 0x3EB, 0x80), out(0, 0x3E8, 0x06), out(0, 0x3EB, 0x1A), in(0, 0x3ED, 0x60)}, "COM3: 19200 7E1"},
        {{out(0, 0x2EB, 0x80), out(0, 0x2E8, 0x0C), out(0, 0x2EB, 0x3B), in(0, 0x2ED, 0x60)}, "COM4: 9600 8S1"},
        // the line is the UART whose status is read last
        {with(setUp9600, {in(0, 0x3FD, 0x60), in(1, 0x2FD, 0x60)}), "COM2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::portText(seen(c.accesses)), c.text);
}

// A byte needs two steps: a status with bit 0 set, then a data read while the divisor latch is
// off. The data read uses the status up, so a second read after one 61 still leaves the count at
// 1. FF is taken as an absent port although its bit 0 is set. Silence starts a full 1000 ms after
// the last byte: with that byte at 200, 1199 is still receiving and 1200 is silent.
TEST(LineView, PhaseFromTheStatusReadsAndTheBytesTaken) {
    const Access empty = in(0, 0x3FD, 0x60);
    struct Case {
        const char* what;
        std::vector<Access> accesses;
        long nowMs;
        LinePhase phase;
        unsigned long bytes;
    } cases[] = {
        {"set up, no status read", setUp9600, 100, LinePhase::idle, 0},
        {"status reads, no byte", with(setUp9600, {empty, in(500, 0x3FD, 0x60)}), 3000, LinePhase::waiting, 0},
        // a data register read without a byte shown (the read after a key) is no byte
        {"data read without a byte", with(setUp9600, {empty, in(10, 0x3F8, 0x00)}), 20, LinePhase::waiting, 0},
        {"absent port", {in(0, 0x3FD, 0xFF), in(1, 0x3F8, 0xFF)}, 10, LinePhase::waiting, 0},
        {"one byte", with(setUp9600, {in(100, 0x3FD, 0x61), in(100, 0x3F8, 0x2A)}), 600, LinePhase::receiving, 1},
        {"bytes, then under a second",
         with(setUp9600, {in(100, 0x3FD, 0x61), in(100, 0x3F8, 0x2A), in(200, 0x3FD, 0x61), in(200, 0x3F8, 0x41)}),
         1199, LinePhase::receiving, 2},
        {"a second after the last byte",
         with(setUp9600, {in(100, 0x3FD, 0x61), in(100, 0x3F8, 0x2A), in(200, 0x3FD, 0x61), in(200, 0x3F8, 0x41)}),
         1200, LinePhase::silent, 2},
        {"a status with a byte, taken twice",
         with(setUp9600, {in(100, 0x3FD, 0x61), in(100, 0x3F8, 0x2A), in(101, 0x3F8, 0x2A)}), 200, LinePhase::receiving,
         1},
        {"reads under the divisor latch",
         {in(0, 0x3FD, 0x61), out(0, 0x3FB, 0x80), in(0, 0x3F8, 0x0C)},
         10,
         LinePhase::waiting,
         0},
    };
    for (const Case& c : cases) {
        const LineView view = seen(c.accesses);
        EXPECT_EQ(platform::linePhase(view, t0 + milliseconds(c.nowMs)), c.phase) << c.what;
        EXPECT_EQ(view.bytes, c.bytes) << c.what;
    }
}

// One status can raise several counts: 6F has the parity, framing and overrun bits set and adds
// one to each, and the 65 after it brings parity to 2. FF has the same bits set but adds nothing.
TEST(LineView, LineErrorsAreCountedByKind) {
    struct Case {
        std::vector<std::uint8_t> statuses;
        platform::LineErrorCounts counts;
    } cases[] = {
        {{0x60, 0x61}, {}},        {{0x65, 0x61}, {1, 0, 0}}, {{0x69, 0x63, 0x61}, {0, 1, 1}},
        {{0x6F, 0x65}, {2, 1, 1}}, {{0xFF, 0xFF}, {}},  // absent hardware shows all bits
    };
    for (const Case& c : cases) {
        LineView view;
        for (std::uint8_t status : c.statuses)
            platform::observeAccess(view, false, 0x3FD, status, t0);
        EXPECT_EQ(view.errors, c.counts);
    }
}

// The machine number in these cases is 8 minus the code written to the data register: 05 gives 3,
// 07 gives 1 and 00 gives 8. Code 10 ends a selection, but not one made on another port. With
// nothing selected boxPort is -1, because 0 already means LPT1.
TEST(LineView, SwitchBoxSelectionWhileItLasts) {
    struct Case {
        std::vector<Access> accesses;
        int port;
        int machine;
    } cases[] = {
        {{}, -1, 0},
        {{out(0, 0x378, 0x05)}, 0, 3},
        {{out(0, 0x278, 0x07)}, 1, 1},
        {{out(0, 0x3BC, 0x00)}, 2, 8},
        {{out(0, 0x378, 0x05), out(1, 0x378, 0x10)}, -1, 0},
        {{out(0, 0x378, 0x05), out(1, 0x278, 0x10)}, 0, 3},  // idle code on another port
        {{out(0, 0x37A, 0x05)}, -1, 0},                      // the control register selects nothing
    };
    for (const Case& c : cases) {
        const LineView view = seen(c.accesses);
        EXPECT_EQ(view.boxPort, c.port);
        EXPECT_EQ(view.machine, c.machine);
    }
}

// A transfer: set-up, box M3 on LPT1, 2 s of waiting, 960 bytes over one
// second with a parity error in them, then silence.
LineView transferSeen(long bytes) {
    // The closing 65 shows a byte with a parity error, but no data read belongs to this list, so
    // with bytes at 0 the view has one error and is still waiting.
    std::vector<Access> accesses = with(setUp9600, {out(0, 0x378, 0x05), in(0, 0x3FD, 0x60), in(2000, 0x3FD, 0x65)});
    for (long i = 0; i < bytes; ++i) {
        // 960 bytes have 959 gaps, so the first byte comes at 2000 ms and the last at exactly 3000
        // ms. The durations in the expected texts rest on these two ends.
        const long ms = 2000 + i * 1000 / 959;
        accesses.push_back(in(ms, 0x3FD, 0x61));
        accesses.push_back(in(ms, 0x3F8, 0x41));
    }
    return seen(accesses);
}

// The row is one line of 80 columns: what does not fit goes, the rate
// first, then the device's start ("..."), then the device.
TEST(LineView, StatusTextsOfEachPhaseFitTheRow) {
    // At 3500 ms receiving has lasted 1.5 s from the first byte, so the rate is 960 / 1.5 = 640
    // B/s. With the device "bus" the row including the rate is exactly 80 columns; "/dev/ttyS0" is
    // 7 characters longer, so the rate goes and 78 columns remain. At 6000 ms the 3 s of silence
    // count from the last byte at 3000.
    const std::string network = "rfc2217://knit-box-3:2001";
    struct Case {
        long bytes;
        long nowMs;
        bool box;
        std::string device;
        const char* text;
    } cases[] = {
        {0, 2000, false, "/dev/pts/7",
         "COM1: 9600 7O1 /dev/pts/7 | waiting for the machine 2 s | line errors: 1 parity"},
        {0, 2000, true, "/dev/pts/7", "COM1: 9600 7O1 | LPT1 M3 | waiting for the machine 2 s | line errors: 1 parity"},
        {960, 3500, false, "/dev/ttyS0",
         "COM1: 9600 7O1 /dev/ttyS0 | receiving 960 bytes, 1.5 s | line errors: 1 parity"},
        {960, 3500, false, "bus", "COM1: 9600 7O1 bus | receiving 960 bytes, 640 B/s, 1.5 s | line errors: 1 parity"},
        {960, 3500, true, "/dev/pts/7",
         "COM1: 9600 7O1 | LPT1 M3 | receiving 960 bytes, 1.5 s | line errors: 1 parity"},
        {960, 6000, false, "/dev/pts/7",
         "COM1: 9600 7O1 /dev/pts/7 | line silent 3 s, 960 bytes | line errors: 1 parity"},
        {960, 6000, false, network + " (the server's speed and frame)",
         "COM1: 9600 7O1 rfc2217:/... | line silent 3 s, 960 bytes | line errors: 1 parity"},
    };
    for (const Case& c : cases) {
        LineView view = transferSeen(c.bytes);
        // No port access carries a device name, so the test sets it on the view by hand.
        view.uarts[0].device = c.device;
        if (!c.box)
            view.boxPort = -1;
        const std::string text = platform::statusText(view, t0 + milliseconds(c.nowMs));
        EXPECT_EQ(text, c.text);
        EXPECT_LE(text.size(), 80u) << text;
    }
    EXPECT_EQ(platform::statusText(LineView{}, t0), "");
}

// The final row counts every byte that came off the line (the machine's
// answer to the wake-up among them, which the saved file does not hold),
// and says so; the times go where the row is too short for them.
TEST(LineView, FinalTextAndSummaryLineCarryTheTotals) {
    LineView view = transferSeen(960);
    view.uarts[0].device = "bus /tmp/b";
    view.boxPort = -1;
    const LineTime end = t0 + milliseconds(6500);
    EXPECT_EQ(platform::finalStatusText(view, end),
              "COM1: 9600 7O1 bus /tmp/b | end: 960 bytes from the line | line errors: 1 parity");
    // With the parity error the row above was exactly 80 columns without the run time. With "none"
    // it is 76, and the 11 characters of ", run 6.5 s" still do not fit; they do once the device
    // is gone.
    view.errors = {};
    EXPECT_EQ(platform::finalStatusText(view, end),
              "COM1: 9600 7O1 bus /tmp/b | end: 960 bytes from the line | line errors: none");
    view.uarts[0].device = "";
    EXPECT_EQ(platform::finalStatusText(view, end),
              "COM1: 9600 7O1 | end: 960 bytes from the line, run 6.5 s | line errors: none");
    view = transferSeen(960);
    view.boxPort = -1;
    view.uarts[0].device = "/dev/pts/5";
    EXPECT_EQ(platform::finalStatusText(view, end),
              "COM1: 9600 7O1 /dev/pts/5 | end: 960 bytes from the line | line errors: 1 parity");
    // The summary is not held to the row's width: this one is 85 characters and keeps both the
    // device and the time.
    EXPECT_EQ(platform::summaryLine(view, end),
              "kfetch: COM1: 9600 7O1 /dev/pts/5: 960 bytes received in 6.5 s, line errors: 1 parity");

    // A line that was polled but gave no byte still gets its summary; 12340 ms shows as 12.3 s.
    const LineView waited = seen(with(setUp9600, {in(0, 0x3FD, 0x60)}));
    EXPECT_EQ(platform::summaryLine(waited, t0 + milliseconds(12340)),
              "kfetch: COM1: 9600 7O1: 0 bytes received in 12.3 s, line errors: none");
    EXPECT_EQ(platform::finalStatusText(waited, t0 + milliseconds(12340)),
              "COM1: 9600 7O1 | end: 0 bytes from the line, run 12.3 s | line errors: none");
    // No status read, no summary.
    EXPECT_EQ(platform::summaryLine(seen(setUp9600), t0), "");
}

}  // namespace
