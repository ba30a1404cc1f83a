#include "platform/ports/status_pacing.h"

#include <algorithm>
#include <array>

#include "platform/host/devices.h"
#include "platform/host/host_wait.h"
#include "platform/watch/late_bytes.h"
#include "platform/uart/io_map.h"

namespace platform {

namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::uint8_t dataReady = 0x01;

// Reads that come after a longer pause start pacing afresh.  Longer than a
// gathering sleep, whose reads are caught up after it.
constexpr auto pacingRestart = gatherAfterByte + 10ms;
// After the keyboard woke a sleep without the program taking a key (the
// bytes were not a key, or input has ended), sleeps leave it out this long.
constexpr auto keyboardQuiet = 20ms;

bool pacing = false;             // a deadline is running
std::uint16_t pacedAddress = 0;  // for the line status register at this address
TimePoint deadline{};            // when the reads counted into it are due
unsigned owed = 0;               // empty reads since, not yet added to the deadline
unsigned checkAfter = 0;         // the clock is read again at this many owed reads
bool byteSeen = false;
TimePoint lastByteAt{};
TimePoint keyboardQuietUntil{};

// The reads that follow a check: `granted` of them may be answered as one
// run; of a run under way, `left` reads repeat `status`.
struct Run {
    std::uint16_t address = 0;
    unsigned granted = 0;
    unsigned left = 0;
    std::uint8_t status = 0;
};
Run run;
// Empty reads since the last byte.  A run never reaches past the read that
// ends a transfer's silence (silentStatusReads): the far end of the bus
// would make reads that the program never makes, and show it a byte that
// comes after the silence as one that came within it.
unsigned emptySinceByte = 0;

// The reads from the next one up to the check that comes at the silence's
// last read, at most `reads`: the check is made there, so that a run stops
// short of it and the silence's last sleep comes before its end, not after.
unsigned withinSilence(unsigned reads) {
    if (emptySinceByte >= silentStatusReads)
        return reads;  // no transfer ends here: the program waits on
    return std::max(1u, std::min(reads, silentStatusReads - emptySinceByte));
}

// Key tests that may still go without the keyboard after the last sleep
// saw no key: the work between two sleeps is a run of reads (at most the
// longest sleep's count of them) and the bytes they show.
constexpr unsigned coveredKeyTests = 2000;
unsigned keyTestsLeft = 0;

// The clock of a process that installed none (benchmarks, tools).
class HostClock final : public Clock {
public:
    void sleepMs(unsigned ms) override { sleepFor(std::chrono::milliseconds(ms)); }
};

Clock& pacingClock() {
    static HostClock host;
    Clock* installed = devices().clock;
    if (!installed)
        installed = &host;
    return *installed;
}

WaitHandle keyboardHandle() {
    Keyboard* keyboard = devices().keyboard;
    return keyboard ? keyboard->inputHandle() : noWaitHandle;
}

bool showsByte(std::uint8_t status) { return status != nothingAnswers && (status & dataReady) != 0; }

// Sleeps for `wait` or until a byte on `receive` (unless noWaitHandle) or
// a key, and hands what the sleep saw on `receive` back to the backend.
// True when the sleep watched the keyboard (or there is none) and saw no key.
bool sleepWatching(Clock& c, TimePoint now, PortBackend& ports, std::uint16_t base, WaitHandle receive,
                   std::chrono::nanoseconds wait) {
    std::array<Watch, 2> watches{};
    std::size_t count = 0;
    if (receive != noWaitHandle)
        watches[count++] = {receive, readableEvent, 0};
    const WaitHandle key = keyboardHandle();
    const std::size_t keyIndex = count;
    if (key != noWaitHandle && now >= keyboardQuietUntil)
        watches[count++] = {key, readableEvent, 0};

    if (c.waitForEvents(watches.data(), count, wait) < 0) {
        c.waitForEvents(nullptr, 0, wait);  // descriptors that cannot be watched must not end the pacing
        return false;
    }
    bool keysClear = devices().keyboard == nullptr;
    if (keyIndex < count) {
        keysClear = watches[keyIndex].seen == 0;
        if (!keysClear)
            keyboardQuietUntil = c.now() + keyboardQuiet;
    }
    if (receive != noWaitHandle)
        ports.receiveEvents(base, watches[0].seen);
    return keysClear;
}

// How far the deadline may run ahead of the clock before a read sleeps, and
// the longest sleep.
std::chrono::nanoseconds sleepAhead(PortBackend& ports, std::uint16_t base, bool announces, TimePoint now) {
    if (announces)
        return byteSeen ? std::clamp<std::chrono::nanoseconds>(now - lastByteAt, sleepAheadWoken, longestSleepWoken)
                        : std::chrono::nanoseconds{sleepBeforeAnyByteWoken};
    if (ports.receiveKept(base))
        return byteSeen ? std::clamp<std::chrono::nanoseconds>(now - lastByteAt, sleepAheadKept, longestSleepWoken)
                        : std::chrono::nanoseconds{sleepBeforeAnyByte};
    return sleepAheadBlind;
}

// Reads of `each` that make up `span` at least.
unsigned readsFor(std::chrono::nanoseconds span, std::chrono::microseconds each) {
    if (span <= std::chrono::nanoseconds{0})
        return 1;
    return static_cast<unsigned>((span + each - std::chrono::nanoseconds{1}) / each);
}

// The reads counted since the last check are added to the deadline in one
// step; then the thread sleeps if the deadline has run far enough ahead,
// and the next check comes once the reads have run `ahead` in front again.
void checkPace(Clock& c, PortBackend& ports, std::uint16_t base) {
    const TimePoint now = c.now();
    const std::chrono::microseconds each =
        ports.receiveCrossesNetwork(base) ? emptyStatusReadNetwork : emptyStatusReadMicros;
    deadline += owed * each;
    owed = 0;
    if (now - deadline > pacingRestart || deadline - now > sleepBeforeAnyByteWoken + pacingRestart)
        deadline = now + each;  // a fresh start: after a pause, or on another clock
    const WaitHandle receive = ports.receiveHandle(base);
    const std::chrono::nanoseconds ahead = sleepAhead(ports, base, receive != noWaitHandle, now);
    std::chrono::nanoseconds lead = deadline - now;
    std::chrono::nanoseconds next = ahead;  // the threshold when the next check comes
    // Reads that took time of their own (a bus's round trips) leave the
    // deadline short of `ahead` at a check: half of it is worth a sleep.
    // At the silence's last read whatever is left is slept, so that the
    // silence does not end early.
    const bool lastOfSilence = emptySinceByte == silentStatusReads;
    if ((lead >= ahead / 2 || lastOfSilence) && lead > std::chrono::nanoseconds{0}) {
        // No sleep lasts longer than the threshold, even when an early
        // wake-up left the deadline further ahead.
        const std::chrono::nanoseconds wait = std::min(lead, ahead);
        bool keysClear = false;
        if (ports.receiverOverruns() && byteSeen && now - lastByteAt < spinAfterByte)
            c.spinUntil(now + wait);
        else
            keysClear = sleepWatching(c, now, ports, base, receive, wait);
        keyTestsLeft = keysClear ? coveredKeyTests : 0;
        // A byte or a key may have ended the sleep early: the clock says.
        const TimePoint woke = c.now();
        lead = deadline - woke;
        next = sleepAhead(ports, base, receive != noWaitHandle, woke);
    }
    checkAfter = withinSilence(readsFor(next - lead, each));
    run = Run{static_cast<std::uint16_t>(base + lineStatusOffset), checkAfter, 0, 0};
}

}  // namespace

bool isLineStatusRegister(std::uint16_t address) {
    for (const std::uint16_t base : uartBaseAddresses)
        if (address == base + lineStatusOffset)
            return true;
    return false;
}

std::uint8_t readLineStatus(PortBackend& ports, std::uint16_t address) {
    if (run.address == address && run.left > 0) {
        --run.left;
        return run.status;
    }
    if (run.address == address && run.granted > 0) {
        const StatusRun answered = ports.lineStatusRun(address, run.granted);
        run.granted = 0;
        run.status = answered.status;
        run.left = answered.reads > 1 ? std::min(answered.reads, checkAfter) - 1 : 0;
        return answered.status;
    }
    run = Run{};
    return ports.in(address);
}

void endStatusRun(bool keysToo) {
    run = Run{};
    if (keysToo)
        keyTestsLeft = 0;
}

bool keyTestsCovered() {
    if (keyTestsLeft == 0)
        return false;
    --keyTestsLeft;
    return true;
}

void paceLineStatus(PortBackend& ports, std::uint16_t address, std::uint8_t status) {
    Clock& c = pacingClock();
    if (showsByte(status)) {
        pacing = false;
        run = Run{};
        emptySinceByte = 0;
        byteSeen = true;
        lastByteAt = c.now();
        return;
    }
    const auto base = static_cast<std::uint16_t>(address - lineStatusOffset);
    if (emptySinceByte <= silentStatusReads)
        ++emptySinceByte;
    if (!pacing || pacedAddress != address) {
        const TimePoint now = c.now();
        const WaitHandle receive = ports.receiveHandle(base);
        if (receive != noWaitHandle && byteSeen && now < lastByteAt + gatherAfterByte) {
            const bool keysClear = sleepWatching(c, now, ports, base, noWaitHandle, lastByteAt + gatherAfterByte - now);
            keyTestsLeft = keysClear ? coveredKeyTests : 0;
            ports.receiveEvents(base, readableEvent);  // what came meanwhile is taken at the next read
            pacing = false;
            run = Run{};
            return;
        }
        // A fresh start: the first check comes once the reads have run a
        // sleep's length ahead of the clock.
        pacing = true;
        pacedAddress = address;
        owed = 0;
        const std::chrono::microseconds each =
            ports.receiveCrossesNetwork(base) ? emptyStatusReadNetwork : emptyStatusReadMicros;
        // The reads since the byte were due from it on: after a gathering
        // sleep, the reads that follow catch up on the time it took.
        deadline = now;
        if (byteSeen)
            deadline = std::clamp<TimePoint>(lastByteAt + (emptySinceByte - 1) * each, now - gatherAfterByte, now);
        checkAfter = readsFor(sleepAhead(ports, base, receive != noWaitHandle, now), each);
        if (emptySinceByte < silentStatusReads)  // this read is the first of them
            checkAfter = std::min(checkAfter, silentStatusReads - emptySinceByte + 1);
        // The reads up to the first check are a run too: after a byte, one
        // look answers them until the next byte shows (one round trip on
        // the bus, not one a read).
        run = Run{address, checkAfter - 1, 0, 0};
    }
    if (++owed >= checkAfter)
        checkPace(c, ports, base);
}

void resetStatusPacing() {
    pacing = false;
    owed = 0;
    run = Run{};
    keyTestsLeft = 0;
    emptySinceByte = 0;
    byteSeen = false;
    keyboardQuietUntil = TimePoint{};
}

}  // namespace platform
