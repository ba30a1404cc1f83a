/*
 * Keeps the program's clock and stop flag, and wraps waiting, output and file handles.
 * installStopSignals blocks SIGINT and SIGTERM and prepares in waitMask the mask that lets them
 * through. waitFor gives that mask to ppoll, so a signal arrives during a wait and cannot slip in
 * between a check of stopRequested and the wait. It has to run before the loops that rely on this.
 */
#include "sim/host.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace sim {

namespace {

const auto startTime = std::chrono::steady_clock::now();
volatile sig_atomic_t stopFlag = 0;
sigset_t waitMask;

void onStopSignal(int) { stopFlag = 1; }

}  // namespace

std::int64_t sinceStartNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - startTime).count();
}

void installStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A write to a pipe or socket whose reader has gone then fails with EPIPE instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);

    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    // waitMask holds the mask in force before, which may itself have blocked the two; left in,
    // they could not interrupt a wait.
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
}

bool stopRequested() { return stopFlag != 0; }

int waitFor(pollfd* fds, nfds_t count, std::int64_t timeoutNs) {
    timespec ts{};
    timespec* limit = nullptr;
    if (timeoutNs >= 0) {
        ts.tv_sec = static_cast<time_t>(timeoutNs / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(timeoutNs % 1'000'000'000);
        limit = &ts;
    }
    return ppoll(fds, count, limit, &waitMask);
}

void sleepNs(std::int64_t ns) { waitFor(nullptr, 0, ns); }

void say(std::string_view text) {
    std::string line = "kfetch-sim: " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void complain(std::string_view text) {
    std::string line = "kfetch-sim: " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

Fd::~Fd() {
    if (fd >= 0)
        ::close(fd);
}

RemoveAtExit::~RemoveAtExit() {
    if (!path.empty())
        ::unlink(path.c_str());
}

LogFile::~LogFile() {
    if (file)
        std::fclose(file);
}

bool openLog(LogFile& log, const std::string& path) {
    log.file = std::fopen(path.c_str(), "we");
    return log.file != nullptr;
}

void writeLog(LogFile& log, const std::string& line) {
    if (!log.file)
        return;
    std::fwrite(line.data(), 1, line.size(), log.file);
    std::fflush(log.file);
}

bool waitWritable(int fd) {
    if (stopRequested())
        return false;
    pollfd p{fd, POLLOUT, 0};
    // The result is dropped: true means only that no stop was requested, so the caller must retry
    // its write and expect that the descriptor may still be full.
    waitFor(&p, 1, 100'000'000);
    return !stopRequested();
}

std::string errnoText() { return ::strerror(errno); }

}  // namespace sim
