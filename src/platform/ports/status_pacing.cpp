#include "platform/ports/status_pacing.h"

#include <algorithm>
#include <array>

#include "platform/host/devices.h"
#include "platform/host/host_wait.h"

namespace platform {

namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::array<std::uint16_t, 4> kUartBases{0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::uint16_t kLineStatusOffset = 5;
constexpr std::uint8_t kDataReady = 0x01;
constexpr std::uint8_t kNothingAnswers = 0xFF;   // an open bus, as where no UART is

// Reads that come after a longer pause start pacing afresh.
constexpr auto kPacingRestart = 10ms;
// After the keyboard woke a sleep without the program taking a key (the
// bytes were not a key, or input has ended), sleeps leave it out this long.
constexpr auto kKeyboardQuiet = 20ms;

bool pacing = false;   // a deadline is running
TimePoint deadline{};
bool byteSeen = false;
TimePoint lastByteAt{};
TimePoint keyboardQuietUntil{};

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
    return keyboard ? keyboard->inputHandle() : kNoWaitHandle;
}

bool showsByte(std::uint8_t status) { return status != kNothingAnswers && (status & kDataReady) != 0; }

// Sleeps for `wait` or until a byte on `receive` (unless kNoWaitHandle) or
// a key, and hands what the sleep saw on `receive` back to the backend.
void sleepWatching(Clock& c, TimePoint now, PortBackend& ports, std::uint16_t base, WaitHandle receive,
                   std::chrono::nanoseconds wait) {
    std::array<Watch, 2> watches{};
    std::size_t count = 0;
    if (receive != kNoWaitHandle)
        watches[count++] = {receive, kReadable, 0};
    const WaitHandle key = keyboardHandle();
    const std::size_t keyIndex = count;
    if (key != kNoWaitHandle && now >= keyboardQuietUntil)
        watches[count++] = {key, kReadable, 0};

    if (c.waitForEvents(watches.data(), count, wait) < 0) {
        c.waitForEvents(nullptr, 0, wait);   // descriptors that cannot be watched must not end the pacing
        return;
    }
    if (keyIndex < count && watches[keyIndex].seen != 0)
        keyboardQuietUntil = c.now() + kKeyboardQuiet;
    if (receive != kNoWaitHandle)
        ports.receiveEvents(base, watches[0].seen);
}

}  // namespace

bool isLineStatusRegister(std::uint16_t address) {
    for (const std::uint16_t base : kUartBases)
        if (address == base + kLineStatusOffset)
            return true;
    return false;
}

void paceLineStatus(PortBackend& ports, std::uint16_t address, std::uint8_t status) {
    Clock& c = pacingClock();
    if (showsByte(status)) {
        pacing = false;
        byteSeen = true;
        lastByteAt = c.now();
        return;
    }
    const auto base = static_cast<std::uint16_t>(address - kLineStatusOffset);
    const WaitHandle receive = ports.receiveHandle(base);
    const bool announces = receive != kNoWaitHandle;
    const TimePoint now = c.now();

    if (announces && byteSeen && now < lastByteAt + kGatherAfterByte) {
        sleepWatching(c, now, ports, base, kNoWaitHandle, lastByteAt + kGatherAfterByte - now);
        ports.receiveEvents(base, kReadable);   // what came meanwhile is taken at the next read
        pacing = false;
        return;
    }

    if (!pacing || now - deadline > kPacingRestart || deadline - now > kLongestSleepWoken + kPacingRestart)
        deadline = now;   // a fresh start: after a byte, a pause, or on another clock
    pacing = true;
    deadline += ports.receiveCrossesNetwork(base) ? kEmptyStatusReadNetwork : kEmptyStatusReadMicros;
    std::chrono::nanoseconds ahead = kSleepAheadBlind;
    if (announces)
        ahead = byteSeen ? std::clamp<std::chrono::nanoseconds>(now - lastByteAt, kSleepAheadWoken, kLongestSleepWoken)
                         : kLongestSleepWoken;
    else if (ports.receiveKept(base))
        ahead = kSleepAheadKept;
    if (deadline - now < ahead)
        return;

    // No sleep lasts longer than the threshold, even when an early wake-up
    // left the deadline further ahead.
    const std::chrono::nanoseconds wait = std::min<std::chrono::nanoseconds>(deadline - now, ahead);
    if (ports.receiverOverruns() && byteSeen && now - lastByteAt < kSpinAfterByte) {
        c.spinUntil(now + wait);
        return;
    }
    sleepWatching(c, now, ports, base, receive, wait);
}

void resetStatusPacing() {
    pacing = false;
    byteSeen = false;
    keyboardQuietUntil = TimePoint{};
}

}  // namespace platform
