// The Windows build's bench_status_reads: how long 32700 line status reads
// that find no byte last through readPort on the comm line of COM1, how much
// processor time they use, and the longest gap between two reads (the
// longest a byte could wait unseen).  Run under wine by bench/run with COM1
// mapped to a new pseudo-terminal for each speed, whose other end stays silent.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/host_ports.h"
#include "platform/ports.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kReads = 32700;   // the transfer's idle limit
constexpr std::uint16_t kStatus = 0x3FD;
constexpr std::uint8_t kByteWaiting = 0x61;
constexpr std::chrono::microseconds kCharacterAt9600{1042};   // 10 bits

double seconds(const FILETIME& t) {
    ULARGE_INTEGER value;
    value.LowPart = t.dwLowDateTime;
    value.HighPart = t.dwHighDateTime;
    return static_cast<double>(value.QuadPart) / 1e7;
}

double cpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return seconds(kernel) + seconds(user);
}

void measure(const char* name) {
    std::vector<SteadyClock::time_point> times(kReads + 1);
    int withByte = 0;
    const double cpuStart = cpuSeconds();
    for (int i = 0; i < kReads; ++i) {
        times[static_cast<std::size_t>(i)] = SteadyClock::now();
        if (platform::readPort(kStatus) == kByteWaiting)
            ++withByte;
    }
    times[kReads] = SteadyClock::now();
    const double cpu = cpuSeconds() - cpuStart;
    const std::chrono::duration<double> wall = times.back() - times.front();

    std::vector<SteadyClock::duration> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        gaps.push_back(times[i] - times[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    const auto overCharacter = gaps.end() - std::upper_bound(gaps.begin(), gaps.end(), kCharacterAt9600);
    const auto ms = [](SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("%-38s %7.4fs %9.2f%% %7.2fus %9.3fms %9.3fms %8ld%s\n", name, wall.count(),
                100.0 * cpu / wall.count(), 1e6 * wall.count() / kReads, ms(gaps[gaps.size() * 999 / 1000]),
                ms(gaps.back()), static_cast<long>(overCharacter), withByte ? " (some reads found a byte!)" : "");
}

void setUpLine(std::uint8_t low, std::uint8_t high) {
    platform::writePort(kStatus - 2, 0x80);
    platform::writePort(kStatus - 5, low);
    platform::writePort(kStatus - 4, high);
    platform::writePort(kStatus - 2, 0x0A);
}

}  // namespace

// bench_status_reads [SPEED]: one speed a run (9600 by default), since
// wine sets up a pseudo-terminal only once.
int main(int argc, char** argv) {
    const long speed = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 9600;
    if (speed < 2 || speed > 115200) {
        std::fprintf(stderr, "usage: bench_status_reads [SPEED]\n");
        return 2;
    }
    const auto divisor = static_cast<unsigned>(115200 / speed);
    std::printf("%d empty line status reads through readPort, COM1 on the comm line\n", kReads);
    std::printf("%-38s %8s %10s %9s %11s %11s %8s\n", "backend", "wall", "processor", "per read", "gap p99.9",
                "longest", "> 1.04ms");
    platform::HostPortPaths paths;
    paths.com = {"COM1", "COM9", "COM9", "COM9"};   // only COM1 is used
    auto ports = platform::makeHostPorts(paths);
    platform::installDevices(platform::Devices{});
    platform::setPortBackend(ports.get());
    setUpLine(static_cast<std::uint8_t>(divisor & 0xFF), static_cast<std::uint8_t>(divisor >> 8));
    const std::string name = "host, comm line, " + std::to_string(speed) + " bit/s";
    measure(name.c_str());
    ports->release();
    platform::setPortBackend(nullptr);
    return 0;
}
