// How long 32700 line status reads that find no byte last on the host port
// backend, and how much processor time they use.  The serial line is a
// pseudo-terminal, so no real port is touched.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/devices.h"
#include "platform/host_ports.h"

namespace {

constexpr int kReads = 32700;   // the transfer's idle limit
constexpr const char* kMissing = "/nonexistent-kfetch-bench/device";

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void measure(platform::PortBackend& ports, const char* name, std::uint8_t low, std::uint8_t high) {
    ports.out(0x3FB, 0x80);
    ports.out(0x3F8, low);
    ports.out(0x3F9, high);
    ports.out(0x3FB, 0x0A);

    int withByte = 0;
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i)
        if (ports.in(0x3FD) != 0x60)
            ++withByte;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const double cpu = cpuSeconds() - cpuStart;
    std::printf("%s %d empty status reads: %.3f s wall, %.3f s processor (%.1f %%), %.1f us per read%s\n", name,
                kReads, wall.count(), cpu, 100.0 * cpu / wall.count(), 1e6 * wall.count() / kReads,
                withByte ? " (some reads found a byte!)" : "");
}

// A keyboard whose input has ended: its descriptor stays readable for ever,
// which must not turn the paced reads into a busy loop.
class EndedInput final : public platform::Keyboard {
public:
    EndedInput() {
        int fds[2];
        if (pipe(fds) == 0) {
            close(fds[1]);
            fd_ = fds[0];
        }
    }
    bool keyWaiting() override { return false; }
    platform::Key takeKey() override { return {}; }
    bool awaitKey(std::chrono::milliseconds) override { return false; }
    int inputFd() const override { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace

int main() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("bench_status_reads: pseudo-terminal");
        return 1;
    }
    platform::HostPortPaths paths;
    paths.com = {ptsname(master), kMissing, kMissing, kMissing};
    paths.lpt = {kMissing, kMissing, kMissing};
    auto ports = platform::makeHostPorts(paths);

    measure(*ports, "300 bit/s", 0x80, 0x01);
    measure(*ports, "9600 bit/s", 0x0C, 0x00);

    static EndedInput keyboard;
    platform::Devices devices;
    devices.keyboard = &keyboard;
    platform::installDevices(devices);
    measure(*ports, "9600 bit/s, keyboard input at its end:", 0x0C, 0x00);
    ports->release();
    close(master);
    return 0;
}
