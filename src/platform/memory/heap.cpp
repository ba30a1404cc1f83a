/*
 * Hands out malloc blocks against a fixed budget, keeping a byte count and a list of live blocks
 * so that one reset can free them all.
 */
#include "platform/memory/heap.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/end/run_end.h"

namespace platform {

namespace {
std::int32_t used = 0;
std::vector<void*> live;  // so that a reset gives back what an ended run held
}  // namespace

std::int32_t largestFreeBlock() { return heapBudget - used; }

void* allocateBlock(std::int32_t size) {
    const auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    if (size < 0 || size > largestFreeBlock())
        runtimeErrorAt(203, caller);
    // A request for 0 bytes still gets a block of its own to release, but adds 0 to the count.
    void* block = std::malloc(size == 0 ? 1 : static_cast<std::size_t>(size));
    if (!block)
        runtimeErrorAt(203, caller);
    live.push_back(block);
    used += size;
    return block;
}

void releaseBlock(void* block, std::int32_t size) {
    auto it = std::find(live.begin(), live.end(), block);
    if (!block || it == live.end())
        return;
    live.erase(it);
    std::free(block);
    // The size is the caller's word: it must equal the one allocated, or the budget drifts.
    used -= size;
}

void resetHeap() {
    for (void* block : live)
        std::free(block);
    live.clear();
    used = 0;
}

}  // namespace platform
