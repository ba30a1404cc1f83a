// The host waits on Linux: ppoll on the caller's descriptors and the read
// end of a self-pipe that wakeHostWaits writes to (from signal handlers too).
#include "platform/host/host_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/end/run_end.h"
#include "platform/posix/termination_pipe.h"

namespace platform {

namespace {

int pipeEnds[2] = {-1, -1};

// Watch events and the poll events that stand for them (a hang-up is
// reported whether asked for or not).
struct EventBits {
    unsigned watch;
    short poll;
};
constexpr std::array<EventBits, 3> eventBits{{
    {readableEvent, POLLIN},
    {writableEvent, POLLOUT},
    {hungUpEvent, POLLHUP | POLLERR | POLLNVAL},
}};

short pollEvents(unsigned wanted) {
    short events = 0;
    for (const EventBits& bits : eventBits)
        if (wanted & bits.watch)
            events = static_cast<short>(events | bits.poll);
    return events;
}

unsigned seenEvents(short revents) {
    unsigned seen = 0;
    for (const EventBits& bits : eventBits)
        if (revents & bits.poll)
            seen |= bits.watch;
    return seen;
}

// The watches as poll entries, with room for `extra` entries after them;
// no allocation for a few.
using LocalEntries = std::array<pollfd, 8>;
pollfd* pollEntries(const Watch* watches, std::size_t count, std::size_t extra, LocalEntries& local,
                    std::vector<pollfd>& large) {
    pollfd* all = local.data();
    if (count + extra > local.size()) {
        large.resize(count + extra);
        all = large.data();
    }
    for (std::size_t i = 0; i < count; ++i)
        all[i] = {static_cast<int>(watches[i].handle), pollEvents(watches[i].wanted), 0};
    return all;
}

timespec toTimespec(std::chrono::nanoseconds duration) {
    if (duration.count() < 0)
        duration = std::chrono::nanoseconds{0};
    return {static_cast<time_t>(duration.count() / 1000000000), static_cast<long>(duration.count() % 1000000000)};
}

}  // namespace

void openTerminationPipe() {
    if (pipeEnds[0] >= 0)
        return;
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        pipeEnds[0] = pipeEnds[1] = -1;
}

int terminationFd() { return pipeEnds[0]; }

void wakeHostWaits() {
    if (pipeEnds[1] < 0)
        return;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &byte, 1);  // a full pipe is signal enough
    errno = saved;
}

int waitForEventsOrTermination(Watch* watches, std::size_t count, std::chrono::nanoseconds timeout, bool& terminated) {
    terminated = terminationPending();
    if (terminated)
        return 0;
    // The caller's descriptors first, the termination pipe last.
    LocalEntries local{};
    std::vector<pollfd> large;
    pollfd* all = pollEntries(watches, count, 1, local, large);
    std::size_t total = count;
    if (terminationFd() >= 0)
        all[total++] = {terminationFd(), POLLIN, 0};

    // A signal after the check above still wakes the wait: its byte is in the pipe.
    const timespec limit = toTimespec(timeout);
    const int result = ::ppoll(all, total, timeout.count() < 0 ? nullptr : &limit, nullptr);
    const int saved = errno;
    if (total > count && all[count].revents != 0) {
        char drained[64];
        while (::read(terminationFd(), drained, sizeof drained) > 0) {
        }
    }
    terminated = terminationPending();
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
        watches[i].seen = terminated ? 0u : seenEvents(all[i].revents);
        if (watches[i].seen != 0)
            ++ready;
    }
    errno = saved;
    if (terminated)
        return 0;
    return result < 0 ? (saved == EINTR ? 0 : -1) : ready;
}

int waitIgnoringTermination(Watch* watches, std::size_t count, std::chrono::nanoseconds timeout) {
    LocalEntries local{};
    std::vector<pollfd> large;
    pollfd* all = pollEntries(watches, count, 0, local, large);
    const timespec limit = toTimespec(timeout);
    const int result = ::ppoll(all, count, timeout.count() < 0 ? nullptr : &limit, nullptr);
    for (std::size_t i = 0; i < count; ++i)
        watches[i].seen = seenEvents(all[i].revents);
    return result < 0 && errno == EINTR ? 0 : result;
}

}  // namespace platform
