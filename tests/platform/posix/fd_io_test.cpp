/*
 * Checks platform::writeAll on real pipes: a blocked write broken into by signals, a full
 * non-blocking pipe with and without a waiter, and a pipe whose reader is gone. The first two
 * tests fill the pipe to the brim so that the next write cannot go through at once, then compare
 * the result with the bytes that come out. The waiter callbacks report through the globals below,
 * which the table test sets before each call.
 */
#include "platform/posix/fd_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "pipe_pair.h"

namespace {

using namespace std::chrono_literals;

void setNonBlocking(int fd, bool on) {
    // The flags are read first so that only O_NONBLOCK changes and the others stay.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Fills the pipe until a write would block; returns how much it holds.
std::size_t fill(const Pipe& p) {
    // Without this the last write would block for good, as nobody reads. The writer stays
    // non-blocking afterwards.
    setNonBlocking(p.writer(), true);
    const std::string chunk(4096, 'x');
    std::size_t held = 0;
    // With room for 65536 bytes, sixteen writes succeed and the seventeenth returns -1, which ends
    // the loop.
    for (ssize_t n; (n = ::write(p.writer(), chunk.data(), chunk.size())) > 0;)
        held += static_cast<std::size_t>(n);
    return held;
}

// Reads until `count` bytes came or the writer has been quiet for a while
// (long: a loaded machine may keep the writer off the processor).
std::string drain(const Pipe& p, std::size_t count) {
    setNonBlocking(p.reader(), true);
    std::string got;
    char buf[4096];
    auto quietSince = std::chrono::steady_clock::now();
    while (got.size() < count && std::chrono::steady_clock::now() - quietSince < 20s) {
        const ssize_t n = ::read(p.reader(), buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            quietSince = std::chrono::steady_clock::now();
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    return got;
}

// Needed though empty: the default action of SIGUSR1 would end the process.
void onSignal(int) {}

// A signal that interrupts a blocked write (no SA_RESTART) does not cut
// the bytes short.
TEST(WriteAll, AWriteInterruptedBySignalIsMadeAgain) {
    struct sigaction sa {};
    struct sigaction previous {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &previous), 0);

    Pipe p;
    const std::size_t held = fill(p);
    // fill left the writer non-blocking, where a full pipe gives EAGAIN and no signal could
    // interrupt anything.
    setNonBlocking(p.writer(), false);
    const pthread_t writer = pthread_self();
    std::string got;
    std::thread helper([&] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(30ms);
            pthread_kill(writer, SIGUSR1);
        }
        std::this_thread::sleep_for(30ms);
        // Room is made only after the third signal, so the write cannot have finished before.
        got = drain(p, held + 5);
    });
    const bool written = platform::writeAll(p.writer(), "12345");
    // The helper writes `got`, so it is read only after the join.
    helper.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_TRUE(written);
    ASSERT_EQ(got.size(), held + 5);
    EXPECT_EQ(got.substr(held), "12345");
}

int waits = 0;
const Pipe* drainedOnWait = nullptr;

bool drainAndGoOn(int) {
    ++waits;
    // Keeps the loop below from blocking once the pipe is empty.
    setNonBlocking(drainedOnWait->reader(), true);
    char buf[65536];
    while (::read(drainedOnWait->reader(), buf, sizeof buf) > 0) {
    }
    return true;
}

bool giveUp(int) {
    ++waits;
    return false;
}

TEST(WriteAll, AFullNonBlockingDescriptorIsLeftToTheWaiter) {
    struct Case {
        const char* name;
        platform::WaitWritable wait;
        bool written;
        int waits;
    };
    const Case cases[] = {
        {"no waiter", nullptr, false, 0},
        {"waiter gives up", giveUp, false, 1},
        {"waiter makes room", drainAndGoOn, true, 1},
    };
    for (const Case& k : cases) {
        Pipe p;
        fill(p);
        waits = 0;
        drainedOnWait = &p;
        // fill ends on a failed write that leaves EAGAIN behind; cleared so that the check below
        // sees writeAll's own error.
        errno = 0;
        const bool written = platform::writeAll(p.writer(), "abc", k.wait);
        EXPECT_EQ(written, k.written) << k.name;
        EXPECT_EQ(waits, k.waits) << k.name;
        if (!written)
            EXPECT_EQ(errno, EAGAIN) << k.name;
        else
            EXPECT_EQ(drain(p, 3), "abc") << k.name;
    }
}

TEST(WriteAll, AClosedReaderIsAFailure) {
    Pipe p;
    p.closeReader();
    struct sigaction ignore {};
    struct sigaction previous {};
    // By default SIGPIPE would end the test process before the write could return EPIPE.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    errno = 0;
    EXPECT_FALSE(platform::writeAll(p.writer(), "abc"));
    EXPECT_EQ(errno, EPIPE);
    sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
