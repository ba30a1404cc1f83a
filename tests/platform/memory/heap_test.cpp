/*
 * Checks a heap with a fixed budget of 131072 bytes, where each allocation lowers what
 * largestFreeBlock reports and releaseBlock, told the size by its caller, gives it back. A
 * FakePlatform must be alive around the calls: creating one starts a new run with the whole budget
 * free, and it captures the console text and the exit code of a run that fails.
 */
#include "platform/memory/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "platform/process/process.h"
#include "support/fake_platform.h"

namespace {

TEST(Heap, StartsWithTheWholeBudgetFree) {
    fake::FakePlatform fake;
    EXPECT_EQ(platform::largestFreeBlock(), 131072);
}

TEST(Heap, TwoPoolBlocksFitAndLeave5072) {
    fake::FakePlatform fake;
    void* first = platform::allocateBlock(63000);
    void* second = platform::allocateBlock(63000);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    std::memset(first, 0xAA, 63000);
    std::memset(second, 0x55, 63000);
    // The last byte of the first block survives the filling of the second, so the two do not
    // overlap.
    EXPECT_EQ(static_cast<unsigned char*>(first)[62999], 0xAA);
    EXPECT_EQ(platform::largestFreeBlock(), 5072);
    EXPECT_LT(platform::largestFreeBlock(), 63000);
    platform::releaseBlock(second, 63000);
    // The freed block joins the 5072 bytes left over: 63000 + 5072 = 68072 in one piece.
    EXPECT_EQ(platform::largestFreeBlock(), 131072 - 63000);
    platform::releaseBlock(first, 63000);
    EXPECT_EQ(platform::largestFreeBlock(), 131072);
}

TEST(Heap, TheLastFreeByteCanBeTaken) {
    fake::FakePlatform fake;
    platform::allocateBlock(63000);
    platform::allocateBlock(63000);
    platform::allocateBlock(5072);
    EXPECT_EQ(platform::largestFreeBlock(), 0);
}

TEST(Heap, AllocatingBeyondTheBudgetIsRunTimeError203) {
    struct Case {
        const char* what;
        std::int32_t already;  // held before the failing allocation
        std::int32_t size;
    };
    // With 126000 bytes held, 5072 remain, so 5073 is the smallest request that fails; with
    // nothing held it is 131073.
    const Case cases[] = {
        {"a third pool block", 126000, 63000},
        {"one byte too many", 126000, 5073},
        {"more than the whole budget", 0, 131073},
    };
    for (const Case& c : cases) {
        fake::FakePlatform fake;
        if (c.already)
            platform::allocateBlock(c.already);
        EXPECT_EQ(fake::runToEnd([&] { platform::allocateBlock(c.size); }), 203) << c.what;
        EXPECT_EQ(platform::exitCode(), 203) << c.what;
        EXPECT_TRUE(platform::errorAddress().set()) << c.what;
        EXPECT_TRUE(
            std::regex_match(fake.consoleOut, std::regex("Runtime error 203 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
            << c.what << ": " << fake.consoleOut;
    }
}

TEST(Heap, ANewRunStartsWithAnEmptyHeap) {
    {
        fake::FakePlatform fake;
        // Left unreleased on purpose: the end of the run, not releaseBlock, has to free it.
        platform::allocateBlock(100000);
    }
    fake::FakePlatform fake;
    EXPECT_EQ(platform::largestFreeBlock(), 131072);
}

}  // namespace
