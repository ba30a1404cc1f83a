// The host waits on Windows: WaitForMultipleObjects on the caller's handles
// and the wake event that wakeHostWaits sets (from the console control
// handler's thread too).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/host/host_wait.h"

#include <array>
#include <chrono>

#include "platform/end/run_end.h"
#include "platform/windows/windows_devices.h"

namespace platform {

namespace {

// Whole milliseconds, a part of one rounded up so that a short wait is
// never a poll that spins; negative: no limit.
DWORD waitMilliseconds(std::chrono::nanoseconds timeout) {
    if (timeout.count() < 0)
        return INFINITE;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    if (ms >= static_cast<long long>(INFINITE))
        return INFINITE - 1;
    return static_cast<DWORD>(ms);
}

// One wait on the watches' handles (those that are handles), with the wake
// event after them when `wakeable`.  A signalled handle counts as every
// event it was watched for.
int waitOnce(Watch* watches, std::size_t count, std::chrono::nanoseconds timeout, bool wakeable) {
    std::array<HANDLE, MAXIMUM_WAIT_OBJECTS> all{};
    std::array<std::size_t, MAXIMUM_WAIT_OBJECTS> watchOf{};
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        watches[i].seen = 0;
        if (watches[i].handle != noWaitHandle && total + 1 < all.size()) {
            watchOf[total] = i;
            all[total++] = reinterpret_cast<HANDLE>(watches[i].handle);
        }
    }
    const std::size_t mine = total;
    if (wakeable)
        if (HANDLE event = static_cast<HANDLE>(windowsWakeEvent()))
            all[total++] = event;

    DWORD result = WAIT_TIMEOUT;
    if (total == 0)
        SleepEx(waitMilliseconds(timeout), FALSE);
    else
        result = WaitForMultipleObjects(static_cast<DWORD>(total), all.data(), FALSE, waitMilliseconds(timeout));
    if (result == WAIT_FAILED) {
        SleepEx(1, FALSE);  // a handle that cannot be waited on: never spin on it
        return -1;
    }
    if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + mine) {
        // The first signalled one, and any others signalled with it.
        int ready = 0;
        for (std::size_t k = result - WAIT_OBJECT_0; k < mine; ++k) {
            if (k == result - WAIT_OBJECT_0 || WaitForSingleObject(all[k], 0) == WAIT_OBJECT_0) {
                Watch& w = watches[watchOf[k]];
                w.seen = w.wanted & (readableEvent | writableEvent);
                if (w.seen == 0)
                    w.seen = readableEvent;
                ++ready;
            }
        }
        return ready;
    }
    return 0;  // timeout or a wake
}

}  // namespace

void wakeHostWaits() { wakeWindowsWaits(); }

int waitForEventsOrTermination(Watch* watches, std::size_t count, std::chrono::nanoseconds timeout, bool& terminated) {
    terminated = terminationPending();
    if (terminated)
        return 0;
    // A request after the check above still ends the wait: it sets the event.
    const int result = waitOnce(watches, count, timeout, true);
    terminated = terminationPending();
    if (terminated) {
        for (std::size_t i = 0; i < count; ++i)
            watches[i].seen = 0;
        return 0;
    }
    return result;
}

int waitIgnoringTermination(Watch* watches, std::size_t count, std::chrono::nanoseconds timeout) {
    return waitOnce(watches, count, timeout, false);
}

}  // namespace platform
