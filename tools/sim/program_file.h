// The program file the simulated machine sends (--program): a regular file
// of 1 to 16 MiB, its size checked before a byte is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// As much as --sample-size may ask for: room for programs far longer than
// a receiver takes, to test what it does with them.
inline constexpr std::size_t maxProgramFileSize = 16 * 1024 * 1024;

struct ProgramFile {
    std::vector<std::uint8_t> bytes;
    std::string error;    // not empty: the file cannot be sent, and why
    std::string warning;  // not empty: sent, but worth saying
};

// Reads PATH.  Anything but a regular file (a device, a FIFO, a folder) is
// refused without reading from it, as is a file past the limit.
ProgramFile loadProgramFile(const std::string& path);

}  // namespace sim
