/*
 * Gives the program its Linux side: valid standard streams, the environment, stop requests, device
 * names, paths and local time. A stop signal sets a flag that stopRequested reads and writes a
 * byte to a pipe whose read end stopPipeReadEnd hands out, so that a wait on it wakes. Neither
 * happens before watchStopRequests has installed the handler.
 */
#include "floor/host_services.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "floor/linux/stop_pipe.h"

namespace kfloor {

namespace {

std::atomic<bool> stopFlag{false};
int stopPipe[2] = {-1, -1};

// Runs in signal context, so it keeps to an atomic store and write(), and puts errno back for the
// code it interrupted. The pipe is non-blocking, so a full one cannot hang the handler.
void onStopSignal(int) {
    const int saved = errno;
    stopFlag.store(true);
    if (stopPipe[1] >= 0) {
        const char byte = 's';
        [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
    }
    errno = saved;
}

}  // namespace

void makeStandardStreamsValid() {
    // open() returns the lowest free descriptor, so going upwards from 0 it normally lands on fd
    // itself and needs no dup2.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

std::optional<std::string> environmentValue(const std::string& name) {
    const char* value = ::getenv(name.c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

void setEnvironmentValue(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

bool portSettingsArePaths() { return true; }

void watchStopRequests() {
    if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        stopPipe[0] = stopPipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the caller ignores (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(sig, &action, nullptr);
    }
}

bool stopRequested() { return stopFlag.load(); }

int stopPipeReadEnd() { return stopPipe[0]; }

// COM numbers start at 1 and ttyS numbers at 0, so 1 gives /dev/ttyS0.
std::string hostComDevice(int n) { return "/dev/ttyS" + std::to_string(n - 1); }

std::string_view kfetchFileName() { return "kfetch"; }

std::string besideThisProgram(std::string_view name) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::string(name);
    return (self.parent_path() / name).string();
}

LocalTime localTimeNow() {
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

}  // namespace kfloor
