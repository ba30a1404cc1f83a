// The measurement both builds' bench_status_reads make: 32700 line status
// reads that find no byte, timed one by one, and one row of figures (wall
// time, processor share, time a read, the gaps a byte could wait unseen).
#pragma once

#include <chrono>
#include <cstdint>

namespace bench {

constexpr int readsPerRow = 32700;  // the transfer's idle limit
constexpr std::uint16_t com1Status = 0x3FD;

// The process's processor time so far, in seconds (each host's own).
double processorSeconds();

// The reads through the port seam, as the transfer makes them.
std::uint8_t throughTheSeam(std::uint16_t address);

// The column heads of measure's rows.
void printHeader();

// Makes the reads with `read` and prints one row named `name`, `note` after it.
void measure(const char* name, const char* note = "", std::uint8_t (*read)(std::uint16_t) = throughTheSeam);

// Programs COM1's UART as the program does: the divisor, then 7O1.
void setUpLine(std::uint8_t divisorLow, std::uint8_t divisorHigh);

}  // namespace bench
