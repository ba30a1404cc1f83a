// A Windows program, run under wine by run-comm-probe: drives COM1 through
// the UART model and the comm line.  Sets 9600 bit/s 7O1, sends the bytes
// of argv[1] (hex), then reads until it has as many bytes as argv[2] asks
// or 5 s have passed, printing what came as hex, then the processor time
// that 2 s of status reads on a quiet line took, with 1 ms sleeps between
// them, and the time and processor time of 32700 empty status reads paced
// as the port seam paces them for a line without a handle to wait on (each
// read moves a deadline on by 61 us; a sleep once it is 500 us ahead, at the
// timer's 1 ms resolution).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/process/process.h"
#include "platform/uart/uart_model.h"
#include "platform/windows/windows_devices.h"

// What the platform's end of process would do, reduced to a line and a status.
namespace platform {
void deviceFailure(std::string_view message, int code) {
    std::fprintf(stderr, "kfetch: %.*s\n", static_cast<int>(message.size()), message.data());
    std::exit(code);
}
void endIfTerminationRequested() {}
int Clock::waitForEvents(Watch*, std::size_t, std::chrono::nanoseconds) { return 0; }
// The probe keeps no trace.
void noteHostEvent(std::string_view) {}
}  // namespace platform

namespace {

double processorSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](FILETIME t) {
        return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    auto line = platform::openCommLine("COM1");
    if (!line) {
        std::printf("absent\n");
        return 3;
    }
    platform::UartModel uart(*line);
    uart.write(3, 0x80);
    uart.write(0, 12);
    uart.write(1, 0);
    uart.write(3, 0x0A);
    const std::string out = argv[1];
    for (std::size_t i = 0; i + 1 < out.size(); i += 2)
        uart.write(0, static_cast<std::uint8_t>(std::stoul(out.substr(i, 2), nullptr, 16)));
    std::printf("sent\n");
    std::fflush(stdout);

    const unsigned wanted = static_cast<unsigned>(std::atoi(argv[2]));
    std::string got;
    unsigned count = 0, errors = 0, sleeps = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (count < wanted && std::chrono::steady_clock::now() < until) {
        const std::uint8_t status = uart.read(5);
        errors |= status & 0x1E;
        if (status & 0x01) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", uart.read(0));
            got += hex;
            ++count;
            continue;
        }
        platform::waitForHandles(nullptr, 0, std::chrono::milliseconds(1));
        ++sleeps;
    }
    std::printf("received %s errors %02X sleeps %u\n", got.c_str(), errors, sleeps);

    // A quiet line, read for 2 s.
    const double before = processorSeconds();
    const auto start = std::chrono::steady_clock::now();
    unsigned reads = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        uart.read(5);
        ++reads;
        platform::waitForHandles(nullptr, 0, std::chrono::milliseconds(1));
    }
    std::printf("quiet reads %u processor %.3f s\n", reads, processorSeconds() - before);

    const auto clock = platform::makeWindowsClock();  // 1 ms timer resolution
    const double pacedBefore = processorSeconds();
    const auto pacedStart = std::chrono::steady_clock::now();
    auto deadline = pacedStart;
    unsigned pacedSleeps = 0;
    for (int i = 0; i < 32700; ++i) {
        uart.read(5);
        const auto now = std::chrono::steady_clock::now();
        if (now - deadline > std::chrono::milliseconds(10))
            deadline = now;
        deadline += std::chrono::microseconds(61);
        if (deadline - now >= std::chrono::microseconds(500)) {
            platform::waitForHandles(nullptr, 0, std::chrono::milliseconds(1));
            ++pacedSleeps;
        }
    }
    const std::chrono::duration<double> paced = std::chrono::steady_clock::now() - pacedStart;
    std::printf("32700 paced reads %.3f s processor %.3f s sleeps %u\n", paced.count(),
                processorSeconds() - pacedBefore, pacedSleeps);
    return 0;
}
