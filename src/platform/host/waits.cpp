// The waits every host shares, made of the host's own two (a wait that a
// termination request ends, and one it does not).
#include <chrono>

#include "platform/host/host_wait.h"
#include "platform/end/run_end.h"

namespace platform {

int waitForEvents(Watch* watches, std::size_t count, std::chrono::nanoseconds timeout) {
    endIfTerminationRequested();
    bool terminated = false;
    int result = waitForEventsOrTermination(watches, count, timeout, terminated);
    if (terminated) {
        endIfTerminationRequested();
        // Still here: the run is ending already and takes no more requests,
        // so the wait is an ordinary one (and does not spin on the flag).
        result = waitIgnoringTermination(watches, count, timeout);
    }
    return result;
}

void sleepFor(std::chrono::nanoseconds duration) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + duration;
    for (auto left = duration; left.count() > 0; left = until - Clock::now())
        waitForEvents(nullptr, 0, left);
}

}  // namespace platform
