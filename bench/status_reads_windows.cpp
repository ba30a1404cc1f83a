// The Windows build's bench_status_reads: how long 32700 line status reads
// that find no byte last through readPort on the comm line of COM1, how much
// processor time they use, and the longest gap between two reads (the
// longest a byte could wait unseen).  Run under wine by bench/run with COM1
// mapped to a new pseudo-terminal for each speed, whose other end stays silent.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/devices.h"
#include "platform/ports/host_ports.h"
#include "platform/ports/ports.h"
#include "platform/process/startup.h"
#include "read_timing.h"

namespace {

double seconds(const FILETIME& t) {
    ULARGE_INTEGER value;
    value.LowPart = t.dwLowDateTime;
    value.HighPart = t.dwHighDateTime;
    return static_cast<double>(value.QuadPart) / 1e7;
}

}  // namespace

double bench::processorSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return seconds(kernel) + seconds(user);
}

// bench_status_reads [SPEED]: one speed a run (9600 by default), since
// wine sets up a pseudo-terminal only once.
int main(int argc, char** argv) {
    const long speed = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 9600;
    if (speed < 2 || speed > 115200) {
        std::fprintf(stderr, "usage: bench_status_reads [SPEED]\n");
        return 2;
    }
    const auto divisor = static_cast<unsigned>(115200 / speed);
    std::printf("%d empty line status reads through readPort, COM1 on the comm line\n", bench::readsPerRow);
    bench::printHeader();
    platform::HostPortPaths paths;
    paths.com = {"COM1", "COM9", "COM9", "COM9"};  // only COM1 is used
    auto ports = platform::makeHostPorts(paths);
    platform::installDevices(platform::Devices{});
    platform::setPortBackend(ports.get());
    bench::setUpLine(static_cast<std::uint8_t>(divisor & 0xFF), static_cast<std::uint8_t>(divisor >> 8));
    const std::string name = "host, comm line, " + std::to_string(speed) + " bit/s";
    bench::measure(name.c_str());
    ports->release();
    platform::setPortBackend(nullptr);
    return 0;
}
