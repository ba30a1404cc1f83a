// Test helpers: runs the built kfetch-sim as a child process and talks to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

using Clock = std::chrono::steady_clock;
// How long a wait for the simulator gives up after: generous, as a met wait
// returns at once and a loaded machine stretches each step.
inline constexpr std::chrono::seconds patience{30};

struct SimProcess {
    pid_t pid = -1;
    int out = -1;  // its stdout
    int err = -1;  // its stderr
    std::string outSoFar;
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess();  // kills it if still running
};

void start(SimProcess& sim, const std::vector<std::string>& args);

// The next line of its stdout, without the LF; nullopt after `patience`.
std::optional<std::string> readLine(SimProcess& sim);

// Its exit status, or nullopt when it has not ended within `patience`.
std::optional<int> waitExit(SimProcess& sim);

// Everything left on its stdout or stderr up to end of file.
std::string readRest(int fd);

// A fresh directory, removed with everything in it at the end.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
};

// Reads from fd until `count` bytes are in `got` or `patience` has passed.
bool readBytes(int fd, std::vector<std::uint8_t>& got, std::size_t count);

}  // namespace simtest
