/*
 * Takes and returns the memory for a received program and holds the state that the transfer and
 * the writer share. The transfer sets currentBlock to 1 and calls allocatePool, fills the blocks,
 * and leaves the final fill state in currentBlock and lastBlockCount. The writer reads that state,
 * and freePool comes only after the file is written.
 */
#include "link/buffer_pool.h"

#include "console/screen_routines.h"
#include "platform/memory/heap.h"

namespace kfetch {

BufferPool pool;
// Counts from 1 while the slots of poolBlocks count from 0, so users subtract 1. It moves to 2 as
// soon as the first block is full, even if no further byte arrives.
std::uint16_t currentBlock = 1;
// After 75000 bytes currentBlock is 2 and this is 15000. After exactly 60000 bytes currentBlock is
// already 2 and this is 0, so the writer saves the full first block and nothing from the second.
std::int32_t lastBlockCount = 0;

// Forgets the old pointers without releasing them, so blocks from an earlier call must go back
// through freePool first. Too little memory is no error here: the slots left over stay null,
// storeByte drops bytes meant for them, and blocksTaken below 2 later selects the out-of-memory
// line.
void allocatePool() {
    pool = BufferPool{};
    // The heap is asked again before each block, since the first one may have used up the only
    // stretch that was large enough. The slot test comes first and keeps the index inside the
    // array.
    while (pool.blocksTaken < pool.poolBlocks.size() && platform::largestFreeBlock() >= poolBlockSize) {
        pool.poolBlocks[pool.blocksTaken] = static_cast<std::uint8_t*>(platform::allocateBlock(poolBlockSize));
        ++pool.blocksTaken;
    }
}

void freePool() {
    openWorkWindow();
    for (std::uint16_t slot = 0; slot < pool.blocksTaken; ++slot) {
        // The size has to be the one used in allocatePool, not the 60000 bytes that the transfer
        // fills.
        platform::releaseBlock(pool.poolBlocks[slot], poolBlockSize);
        // A null slot makes storeByte and writeBlock pass over the block instead of touching
        // released memory.
        pool.poolBlocks[slot] = nullptr;
    }
}

}  // namespace kfetch
