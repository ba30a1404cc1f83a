// The program's heap as DOS gives it: a budget of 131072 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr std::int32_t heapBudget = 131072;

std::int32_t largestFreeBlock();
void* allocateBlock(std::int32_t size);  // beyond the budget: run-time error 203
void releaseBlock(void* block, std::int32_t size);
void resetHeap();

}  // namespace platform
