#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/posix/terminal.h"

namespace {

struct BellCounter : platform::Display {
    int bells = 0;
    void bell() override { ++bells; }
};

// KDGKBTYPE is a console ioctl, so it fails on terminal emulators and pseudo-terminals.
bool onVirtualConsole() {
    for (int fd : {0, 1, 2}) {
        char type = 0;
        if (isatty(fd) && ioctl(fd, KDGKBTYPE, &type) == 0)
            return true;
    }
    return false;
}

void tones(platform::Speaker& speaker, std::initializer_list<unsigned> hz) {
    for (unsigned h : hz) {
        speaker.startTone(h);
        speaker.stopTone();
    }
}

TEST(HostSpeaker, OneBellPerSequenceOfTones) {
    if (onVirtualConsole())
        GTEST_SKIP() << "would sound the console's speaker";
    BellCounter display;
    auto speaker = platform::makeHostSpeaker(display);
    tones(*speaker, {2000, 1800, 1600, 1400, 1200, 1000, 800, 600, 400});
    EXPECT_EQ(display.bells, 1);
    // The pause is what separates two sequences; without it the next tones would join the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    tones(*speaker, {1000, 1200, 1400, 1600});
    EXPECT_EQ(display.bells, 2);
    speaker->startTone(500);
    speaker->startTone(700);  // a new pitch without a stop is the same tone
    speaker->stopTone();
    // These tones follow the second sequence without a pause, so the count stays at 2.
    EXPECT_EQ(display.bells, 2);
}

}  // namespace
