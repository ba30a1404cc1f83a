/*
 * Turns a reply into bytes with due times, laid end to end after whatever the line is still
 * sending.
 */
#include "sim/line_queue.h"

#include <algorithm>

namespace sim {

std::int64_t byteTimeNs(unsigned bitsPerSecond) {
    if (bitsPerSecond == 0)
        return 0;
    // 9600 bit/s gives 1'041'666 ns; the fraction is dropped.
    return 10'000'000'000LL / bitsPerSecond;
}

void queueBytes(LineQueue& line, std::span<const OutByte> reply, std::int64_t nowNs) {
    std::int64_t t = std::max(nowNs, line.busyUntilNs);
    for (const OutByte& b : reply) {
        t += b.pauseNs + line.byteTimeNs;
        line.bytes.push_back(PendingByte{b.value, b.errorBits, t, b.pauseReads, b.afterGap});
    }
    line.busyUntilNs = t;
}

}  // namespace sim
