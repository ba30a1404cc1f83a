// Host services of the simulator program: clock, stop signals, the status
// lines on stdout, the log file and file descriptors.
#pragma once

#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace sim {

// Nanoseconds on the monotonic clock since the program started.
std::int64_t sinceStartNs();

// SIGINT and SIGTERM set the stop flag; they are blocked except inside waitFor.
void installStopSignals();
bool stopRequested();

// ppoll for at most timeoutNs (negative: no limit); a stop signal ends it early.
// Returns ppoll's result (-1 with EINTR on a signal).
int waitFor(pollfd* fds, nfds_t count, std::int64_t timeoutNs);
void sleepNs(std::int64_t ns);

// "kfetch-sim: <text>" on stdout, flushed at once; errors the same on stderr.
void say(std::string_view text);
void complain(std::string_view text);

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
};

// Removes a file at the end (a symlink or socket the simulator made).
struct RemoveAtExit {
    std::string path;
    ~RemoveAtExit();
};

// The --log file: one line per entry, flushed per line; does nothing when not open.
struct LogFile {
    std::FILE* file = nullptr;
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile();
};
bool openLog(LogFile& log, const std::string& path);
void writeLog(LogFile& log, const std::string& line);

// Waits, for a tenth of a second at most, until a full non-blocking
// descriptor takes bytes again; false once a stop was requested.  For
// platform::writeAll.
bool waitWritable(int fd);

std::string errnoText();

}  // namespace sim
