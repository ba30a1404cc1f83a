// Deterministic byte patterns the simulated machine sends: a sample program
// and the noise of the noise scenarios.  The same size always gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// A program of `size` bytes: it starts with 0x02 (below 31, so the receiver
// stores from the first byte), a header line, then lines of printable text
// ended by CR LF with some 0x00, bare 0x0A/0x0D and 0x1A mixed in.  All bytes
// are below 0x80, so the sample also passes a 7-bit line unchanged.
std::vector<std::uint8_t> makeSampleProgram(std::size_t size);

// `count` noise bytes for before "*": every 7-bit value but 0x2A, including
// values below 31.
std::vector<std::uint8_t> noiseBeforeStar(std::size_t count);

// `count` bytes of value 31 to 127 for before the program, starting with 31.
std::vector<std::uint8_t> noiseBeforeProgram(std::size_t count);

}  // namespace sim
