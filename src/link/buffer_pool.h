// The two heap blocks that hold a received program, and the hand-over of
// their fill state from the transfer to the writer.
#pragma once

#include <array>
#include <cstdint>

namespace kfetch {

inline constexpr std::int32_t poolBlockSize = 63000;
inline constexpr std::int32_t blockCapacity = 60000;  // bytes used of each block
inline constexpr std::int32_t poolCapacity = 2 * blockCapacity;

struct BufferPool {
    std::array<std::uint8_t*, 2> poolBlocks{};  // slots 1 and 2; null when not taken
    std::uint16_t blocksTaken = 0;
};
extern BufferPool pool;

// Set when the transfer ends normally: the number of blocks used (1 or 2)
// and the bytes stored in the last of them.
extern std::uint16_t currentBlock;
extern std::int32_t lastBlockCount;

void allocatePool();  // takes 63000-byte blocks while the heap has them, two at most
void freePool();      // opens a fresh work window, then gives the blocks back

}  // namespace kfetch
