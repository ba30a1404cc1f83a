// The Windows build's bench_status_reads: how long 32700 line status reads
// that find no byte last through readPort on the comm line of COM1, how much
// processor time they use, and the longest gap between two reads (the
// longest a byte could wait unseen).  Run under wine by bench/run with COM1
// mapped to a new pseudo-terminal for each speed, whose other end stays silent.
// Its other runs give what a program costs under wine before it does
// anything of its own: `idle` one long sleep (the wine server's own share),
// `waits` a loop of timed waits on two events, as the paced status reads
// make them while kfetch waits for the machine.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

// `idle SECONDS` sleeps in one wait; `waits MS SECONDS` waits MS at a time
// on two events that stay unset.  Each says when its measured time begins
// ("measuring") and ends, with its own processor share meanwhile; bench/run
// samples the wine server in between.
int measureWaits(int argc, char** argv) {
    const bool idle = std::strcmp(argv[1], "idle") == 0;
    const long ms = idle ? 0 : (argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0);
    const long total = argc > (idle ? 2 : 3) ? std::strtol(argv[idle ? 2 : 3], nullptr, 10) : 0;
    if (total < 1 || total > 600 || (!idle && (ms < 1 || ms > 1000))) {
        std::fprintf(stderr, "usage: bench_status_reads idle SECONDS | waits MS SECONDS\n");
        return 2;
    }
    const HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr),
                              CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    Sleep(1000);  // past the start of the program and its DLLs
    std::printf("measuring\n");
    std::fflush(stdout);
    const double cpu0 = bench::processorSeconds();
    const ULONGLONG start = GetTickCount64();
    unsigned long wakes = 0;
    if (idle) {
        Sleep(static_cast<DWORD>(total * 1000));
    } else {
        while (GetTickCount64() - start < static_cast<ULONGLONG>(total) * 1000) {
            WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(ms));
            ++wakes;
        }
    }
    const double wall = static_cast<double>(GetTickCount64() - start) / 1000;
    const double cpu = bench::processorSeconds() - cpu0;
    std::printf("done: %.3f s, %lu wake-ups, processor %.4f s: %.3f %%\n", wall, wakes, cpu, 100 * cpu / wall);
    return 0;
}

}  // namespace

// bench_status_reads [SPEED]: one speed a run (9600 by default), since
// wine sets up a pseudo-terminal only once.
// bench_status_reads idle SECONDS | waits MS SECONDS: see measureWaits.
int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "idle") == 0 || std::strcmp(argv[1], "waits") == 0))
        return measureWaits(argc, argv);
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
