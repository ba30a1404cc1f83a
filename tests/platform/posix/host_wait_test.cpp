// The Linux host waits: what a wait sees on a descriptor, as Watch events.
#include "platform/host/host_wait.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "pipe_pair.h"

namespace {

using namespace std::chrono_literals;

enum class Setup { byteWaiting, empty, writerClosed };

struct Case {
    const char* name;
    Setup setup;
    bool watchWriteEnd;
    // Events asked for; the two waits may report a hang-up without it being listed here.
    unsigned wanted;
    unsigned seen;  // what the wait must report
    // The wait's return value: 1 when the watch has something to report, 0 when the time ran out.
    int ready;
};

class HostWaitEvents : public testing::TestWithParam<Case> {};

TEST_P(HostWaitEvents, TheWaitReportsWhatThePipeShows) {
    const Case& c = GetParam();
    Pipe pipe;
    if (c.setup == Setup::byteWaiting) {
        ASSERT_EQ(::write(pipe.writer(), "x", 1), 1);
    }
    if (c.setup == Setup::writerClosed)
        pipe.closeWriter();
    // Neither wait reads from the pipe, so the second pass meets the same state as the first.
    for (const bool ignoring : {false, true}) {
        // Built anew in each pass so that `seen` starts at 0 and cannot carry over the first
        // wait's answer.
        platform::Watch watch{c.watchWriteEnd ? pipe.writer() : pipe.reader(), c.wanted, 0};
        const int ready =
            ignoring ? platform::waitIgnoringTermination(&watch, 1, 20ms) : platform::waitForEvents(&watch, 1, 20ms);
        EXPECT_EQ(ready, c.ready) << (ignoring ? "ignoring termination" : "ordinary wait");
        EXPECT_EQ(watch.seen, c.seen) << (ignoring ? "ignoring termination" : "ordinary wait");
    }
}

// ReadableNotAskedFor has a byte waiting but asks for writability on the read end, so the wait
// must run out with 0. WriterGone has an empty pipe, so the hang-up comes alone, without the
// readable event.
INSTANTIATE_TEST_SUITE_P(
    Pipes, HostWaitEvents,
    testing::Values(Case{"ByteWaiting", Setup::byteWaiting, false, platform::readableEvent, platform::readableEvent, 1},
                    Case{"NothingWaiting", Setup::empty, false, platform::readableEvent, 0u, 0},
                    Case{"RoomToWrite", Setup::empty, true, platform::writableEvent, platform::writableEvent, 1},
                    Case{"ReadableNotAskedFor", Setup::byteWaiting, false, platform::writableEvent, 0u, 0},
                    Case{"WriterGone", Setup::writerClosed, false, platform::readableEvent, platform::hungUpEvent, 1}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A null array is passed with a count of 0, which turns the wait into a plain sleep.
TEST(HostWait, AWaitWithoutHandlesRunsItsTime) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::waitForEvents(nullptr, 0, 30ms), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
