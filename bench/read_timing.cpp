/*
 * Times a fixed number of status reads one by one and condenses them into one printed row. measure
 * stamps the clock before each read and once after the last, turns neighbouring stamps into gaps
 * and sorts them for the percentile and the longest. printHeader and measure share column widths,
 * so change both formats together.
 */
#include "read_timing.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/ports/ports.h"

namespace bench {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::uint8_t byteWaitingStatus = 0x61;
constexpr std::chrono::microseconds characterAt9600{1042};  // 10 bits

}  // namespace

std::uint8_t throughTheSeam(std::uint16_t address) { return platform::readPort(address); }

void printHeader() {
    std::printf("%-38s %8s %10s %9s %11s %11s %8s\n", "backend", "wall", "processor", "per read", "gap p99.9",
                "longest", "> 1.04ms");
}

void measure(const char* name, const char* note, std::uint8_t (*read)(std::uint16_t)) {
    std::vector<SteadyClock::time_point> times(readsPerRow + 1);
    int withByte = 0;
    const double cpuStart = processorSeconds();
    for (int i = 0; i < readsPerRow; ++i) {
        times[static_cast<std::size_t>(i)] = SteadyClock::now();
        if (read(com1Status) == byteWaitingStatus)
            ++withByte;
    }
    times[readsPerRow] = SteadyClock::now();
    const double cpu = processorSeconds() - cpuStart;
    const std::chrono::duration<double> wall = times.back() - times.front();

    std::vector<SteadyClock::duration> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        gaps.push_back(times[i] - times[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    const auto overCharacter = gaps.end() - std::upper_bound(gaps.begin(), gaps.end(), characterAt9600);
    const auto ms = [](SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    // With 32700 gaps the percentile index is 32700 * 999 / 1000 = 32667, which leaves 32 gaps
    // above it.
    std::printf("%-38s %7.4fs %9.2f%% %7.2fus %9.3fms %9.3fms %8ld%s%s\n", name, wall.count(),
                100.0 * cpu / wall.count(), 1e6 * wall.count() / readsPerRow, ms(gaps[gaps.size() * 999 / 1000]),
                ms(gaps.back()), static_cast<long>(overCharacter), note, withByte ? " (some reads found a byte!)" : "");
}

void setUpLine(std::uint8_t divisorLow, std::uint8_t divisorHigh) {
    // 0x80 opens the divisor latch, so the next two writes reach the divisor instead of the data
    // and interrupt registers; 0x0A closes it and sets 7 data bits, odd parity and one stop bit.
    platform::writePort(com1Status - 2, 0x80);
    platform::writePort(com1Status - 5, divisorLow);
    platform::writePort(com1Status - 4, divisorHigh);
    platform::writePort(com1Status - 2, 0x0A);
}

}  // namespace bench
