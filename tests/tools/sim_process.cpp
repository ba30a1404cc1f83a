/*
 * Runs the simulator as a child process with its stdout and stderr on pipes, and gives tests reads
 * and waits that end after a time limit. start fills in the process id and the read ends, which
 * the other calls then use, and the destructor cleans up whatever is left. readLine keeps bytes
 * beyond the current line in outSoFar; readRest works on the bare descriptor and does not see
 * them.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace simtest {

namespace {

// Never negative, because poll takes a negative timeout as "wait for ever".
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

SimProcess::~SimProcess() {
    // waitExit sets pid to -1 once the child is reaped, so a number the system may have reused is
    // not signalled.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0)
        ::close(out);
    if (err >= 0)
        ::close(err);
}

void start(SimProcess& sim, const std::vector<std::string>& args) {
    int outPipe[2], errPipe[2];
    // Close-on-exec shuts the original pipe ends in the child at execv; the dup2 copies at 1 and 2
    // lack the flag and stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return;
    std::vector<char*> argv;
    std::string binary = KFETCH_SIM_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // A failed execv shows up as exit status 127. The parent closes its write ends, or its reads
    // would never meet end of file.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    sim.pid = pid;
    sim.out = outPipe[0];
    sim.err = errPipe[0];
}

std::optional<std::string> readLine(SimProcess& sim) {
    auto deadline = Clock::now() + patience;
    for (;;) {
        // One read can bring several lines: from "a\nb\n" this returns "a" and keeps "b\n" for the
        // next call.
        if (auto lf = sim.outSoFar.find('\n'); lf != std::string::npos) {
            std::string line = sim.outSoFar.substr(0, lf);
            sim.outSoFar.erase(0, lf + 1);
            return line;
        }
        pollfd p{sim.out, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0)
            return std::nullopt;
        char buf[512];
        ssize_t n = ::read(sim.out, buf, sizeof buf);
        if (n <= 0)
            return std::nullopt;
        sim.outSoFar.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<int> waitExit(SimProcess& sim) {
    auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(sim.pid, &status, WNOHANG) == sim.pid) {
            sim.pid = -1;
            // Death by signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::string readRest(int fd) {
    std::string text;
    auto deadline = Clock::now() + patience;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0)
            return text;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return text;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

TempDir::TempDir() {
    // A writable array, as mkdtemp replaces the X's in place.
    char name[] = "/tmp/kfetch-sim-test-XXXXXX";
    if (::mkdtemp(name))
        path = name;
}

TempDir::~TempDir() {
    if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

bool readBytes(int fd, std::vector<std::uint8_t>& got, std::size_t count) {
    auto deadline = Clock::now() + patience;
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0)
            return false;
        std::uint8_t buf[4096];
        // Capped so that bytes beyond count stay in fd for the next reader; count includes what
        // got already held.
        std::size_t want = std::min(sizeof buf, count - got.size());
        ssize_t n = ::read(fd, buf, want);
        if (n <= 0)
            return false;
        got.insert(got.end(), buf, buf + n);
    }
    return true;
}

}  // namespace simtest
