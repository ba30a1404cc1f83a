// The interrupt key as the Linux host has it: Ctrl-C arrives as SIGINT
// when standard input is not the terminal.  (On Windows it is a console
// control event, which a test process under wine cannot be sent.)
#include "platform/screen/console.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/process/process.h"
#include "support/fake_platform.h"

namespace {

TEST(ConsoleBreakKey, InterruptSignalFollowsTheBreakKeySwitch) {
    {
        fake::FakePlatform fake;
        std::raise(SIGINT);
        EXPECT_EQ(fake::runToEnd([] { platform::keyPressed(); }), 255);
    }
    {
        fake::FakePlatform fake;
        platform::disableBreakKey();
        std::raise(SIGINT);
        EXPECT_TRUE(platform::keyPressed());
        EXPECT_EQ(platform::readKey(), 3);
        EXPECT_FALSE(platform::keyPressed());
    }
}

}  // namespace
