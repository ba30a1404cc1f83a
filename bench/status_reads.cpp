// How long 32700 line status reads that find no byte last through readPort
// on each port backend, how much processor time they use, and the longest
// gap between two reads (the longest a byte could wait unseen).  No real
// port is touched: the host backend's line is a pseudo-terminal, the bus's
// far end a child process that answers every read with an idle UART, and
// the direct backend runs on port instructions of the benchmark's own.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ports/bus_ports.h"
#include "platform/host/devices.h"
#include "platform/host/host_wait.h"
#include "platform/ports/bus_codec.h"
#include "platform/linux/direct_ports.h"
#include "platform/ports/host_ports.h"
#include "platform/ports/ports.h"
#include "platform/process/startup.h"
#include "read_timing.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using bench::com1Status;
using bench::measure;
using bench::readsPerRow;
using bench::setUpLine;

constexpr const char* missingDevice = "/nonexistent-kfetch-bench/device";

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// For comparison: the backend asked directly, as no pacing stood between.
std::uint8_t pastTheSeam(std::uint16_t address) { return platform::devices().ports->in(address); }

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
    platform::WaitHandle inputHandle() const override { return fd_; }

private:
    int fd_ = -1;
};

void install(platform::PortBackend* ports, platform::Keyboard* keyboard = nullptr) {
    platform::Devices devices;
    devices.keyboard = keyboard;
    platform::installDevices(devices);
    platform::setPortBackend(ports);
}

void benchHost() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("bench_status_reads: pseudo-terminal");
        std::exit(1);
    }
    platform::HostPortPaths paths;
    paths.com = {ptsname(master), missingDevice, missingDevice, missingDevice};
    paths.lpt = {missingDevice, missingDevice, missingDevice};
    auto ports = platform::makeHostPorts(paths);

    install(ports.get());
    setUpLine(0x80, 0x01);
    measure("host, pseudo-terminal, 300 bit/s", "");
    setUpLine(0x0C, 0x00);
    measure("host, pseudo-terminal, 9600 bit/s", "");
    static EndedInput keyboard;
    install(ports.get(), &keyboard);
    measure("host, 9600 bit/s, keyboard at its end", "");
    ports->release();
    install(nullptr);
    close(master);
}

// The bus's far end: answers each request line at once, as an idle UART
// and nothing else would; with `runs`, hello and reads too (a server that
// knows only in and out answers them err).
[[noreturn]] void serveBus(int fd, bool runs) {
    std::string pending;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        pending.append(chunk, static_cast<std::size_t>(n));
        std::string replies;
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string request = pending.substr(0, end);
            const auto reads = platform::parseStatusReads(request);
            if (runs && request == platform::helloRequest)
                replies += platform::formatHelloReply() + "\n";
            else if (runs && reads)
                replies += platform::formatStatusReadsReply(
                               {reads->address == com1Status ? std::uint8_t{0x60} : std::uint8_t{0xFF}, reads->count,
                                std::nullopt}) +
                           "\n";
            else if (!platform::parseBusRequest(request))
                replies += "err\n";
            else
                replies += request.starts_with("out ") ? "ok\n" : request == "in 03FD" ? "60\n" : "FF\n";
        }
        if (!replies.empty() && write(fd, replies.data(), replies.size()) < 0)
            break;
    }
    _exit(0);
}

void benchBus(bool runs) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::perror("bench_status_reads: socketpair");
        std::exit(1);
    }
    const pid_t peer = fork();
    if (peer == 0) {
        close(fds[0]);
        serveBus(fds[1], runs);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    auto ports = platform::makeBusPortsOnStream({fds[0], fds[0]}, "bench");
    install(ports.get());
    const auto start = SteadyClock::now();
    if (runs) {
        measure("bus, far end answering runs");
    } else {
        measure("bus, far end in a child process");
        measure("  bus, backend asked past the pacing", "", pastTheSeam);
    }
    const std::chrono::duration<double> wall = SteadyClock::now() - start;
    ports->release();
    install(nullptr);
    int status = 0;
    rusage usage{};
    wait4(peer, &status, 0, &usage);
    const double peerCpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    std::printf("%-38s %7.3fs %9.2f%%   (the far end's processor time over the %s)\n", "  bus, its far end",
                wall.count(), 100.0 * peerCpu / wall.count(), runs ? "row above" : "two rows above");
}

std::uint8_t idleUartIn(std::uint16_t address) { return address == com1Status ? 0x60 : 0xFF; }
void ignoreOut(std::uint16_t, std::uint8_t) {}

void benchDirect() {
    auto ports = platform::makeDirectPortsOn({idleUartIn, ignoreOut});
    install(ports.get());
    measure("direct, injected port instructions", "  (no wake-up)");
    measure("  direct, backend asked past the pacing", "", pastTheSeam);
    install(nullptr);
}

// The floor under every paced wait: sleeps of 4 ms (the gathering while
// bytes flow, 250 a second) with a silent pipe watched as a line would be.
// What one costs is what a wake-up costs this host, whatever a program does
// between its sleeps.
void benchBareSleeps() {
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0)
        return;
    constexpr int bareSleeps = 1000;
    const double cpuStart = bench::processorSeconds();
    const auto start = SteadyClock::now();
    for (int i = 0; i < bareSleeps; ++i) {
        platform::Watch watch{ends[0], platform::readableEvent, 0};
        platform::waitForEvents(&watch, 1, std::chrono::milliseconds(4));
    }
    const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
    const double cpu = bench::processorSeconds() - cpuStart;
    ::close(ends[0]);
    ::close(ends[1]);
    std::printf(
        "%d bare sleeps of 4 ms on a silent pipe, for comparison: %.1f us of processor a wake-up, "
        "%.2f %% of a core (%.3f ms apart)\n",
        bareSleeps, cpu / bareSleeps * 1e6, cpu / wall * 100, wall / bareSleeps * 1e3);
}

}  // namespace

double bench::processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int main() {
    std::printf("%d empty line status reads through readPort, each backend in turn\n", readsPerRow);
    bench::printHeader();
    benchHost();
    benchBus(false);
    benchBus(true);
    benchDirect();
    benchBareSleeps();
    return 0;
}
