// Waits of the Windows host's devices, and its clock.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <mmsystem.h>

#include <array>
#include <chrono>

#include "platform/end/run_end.h"
#include "platform/windows/windows_devices.h"

namespace platform {

namespace {

// Made at the first call and shared by all waits. It resets itself: one wait uses up a set, and a
// set made while nobody waits stays for the next. Null if it could not be created, which the
// callers check.
HANDLE wakeEvent() {
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

DWORD milliseconds(std::chrono::milliseconds timeout) {
    if (timeout.count() < 0)
        return INFINITE;
    // A huge but finite timeout must not turn into INFINITE or wrap round to a short one.
    if (timeout.count() >= static_cast<long long>(INFINITE))
        return INFINITE - 1;
    return static_cast<DWORD>(timeout.count());
}

class WindowsClock final : public Clock {
public:
    // A period that was granted must be ended once, so fine_ records whether it was, and copying
    // is ruled out.
    WindowsClock() : fine_(timeBeginPeriod(1) == TIMERR_NOERROR) {}
    ~WindowsClock() override {
        if (fine_)
            timeEndPeriod(1);
    }
    WindowsClock(const WindowsClock&) = delete;
    WindowsClock& operator=(const WindowsClock&) = delete;

    void sleepMs(unsigned ms) override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // A wake can end a wait early, so the rest is worked out anew from the fixed end. Rounding
        // up turns 0.4 ms left into 1, not 0, which would end the sleep too soon.
        for (auto left = std::chrono::milliseconds(ms); left.count() > 0;
             left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()))
            waitForHandles(nullptr, 0, left);
    }

private:
    bool fine_;
};

}  // namespace

void* windowsWakeEvent() { return wakeEvent(); }

void wakeWindowsWaits() {
    if (HANDLE event = wakeEvent())
        SetEvent(event);
}

int waitForHandles(void* const* handles, std::size_t count, std::chrono::milliseconds timeout) {
    endIfTerminationRequested();
    // The caller's handles first, the wake event last.
    std::array<HANDLE, MAXIMUM_WAIT_OBJECTS> all{};
    std::size_t total = 0;
    // One slot stays free for the wake event; handles beyond that are not watched.
    for (std::size_t i = 0; i < count && total + 1 < all.size(); ++i)
        all[total++] = handles[i];
    const std::size_t mine = total;
    if (HANDLE event = wakeEvent())
        all[total++] = event;
    DWORD result;
    if (total == 0)
        result = SleepEx(milliseconds(timeout), FALSE) == 0 ? WAIT_TIMEOUT : WAIT_IO_COMPLETION;
    else
        result = WaitForMultipleObjects(static_cast<DWORD>(total), all.data(), FALSE, milliseconds(timeout));
    endIfTerminationRequested();
    // With two handles, results 0 and 1 are the caller's and 2 is the wake event, which gives -1
    // as a timeout does.
    if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + mine)
        return static_cast<int>(result - WAIT_OBJECT_0);
    if (result == WAIT_FAILED && total > 0)
        SleepEx(1, FALSE);  // a handle that cannot be waited on: never spin on it
    return -1;
}

std::unique_ptr<Clock> makeWindowsClock() { return std::make_unique<WindowsClock>(); }

}  // namespace platform
