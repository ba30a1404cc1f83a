// Bytes on their way from the machine to the PC, with the time each one has
// fully arrived.  Times are nanoseconds on one monotonic clock.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

namespace sim {

// One byte the machine sends: a pause on the line before it starts, and the
// line-status error bits a UART would show with it (0 for a clean byte).
struct OutByte {
    std::uint8_t value = 0;
    std::uint8_t errorBits = 0;
    std::int64_t pauseNs = 0;
    std::uint32_t pauseReads = 0;  // on the bus: empty status reads the pause lasts at least
    bool afterGap = false;         // the first byte after a pause of --gap-every
};

struct PendingByte {
    std::uint8_t value = 0;
    std::uint8_t errorBits = 0;
    std::int64_t dueNs = 0;        // the byte has fully arrived at this time
    std::uint32_t afterReads = 0;  // offered no earlier than this empty status read since the last byte
    bool afterGap = false;
};

struct LineQueue {
    std::deque<PendingByte> bytes;
    std::int64_t byteTimeNs = 0;   // 0: as fast as the reader takes them
    std::int64_t busyUntilNs = 0;  // the line is sending until then
};

// Time of one byte of 10 bits (start, data, parity or eighth bit, stop).
std::int64_t byteTimeNs(unsigned bitsPerSecond);

// Appends a reply: it starts when the line is free (not before nowNs), each
// byte after its pause plus one byte time.
void queueBytes(LineQueue& line, std::span<const OutByte> reply, std::int64_t nowNs);

}  // namespace sim
