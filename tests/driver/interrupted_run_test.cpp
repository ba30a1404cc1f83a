// A run that ends by a signal or a run-time error, not through its exit
// routine, gives the switch box back and leaves no unfinished output file.
#include <gtest/gtest.h>

#include "driver/interrupted_run.h"
#include "driver/run_settings.h"
#include "link/machine_selector.h"
#include "platform/process/process.h"
#include "support/fake_platform.h"
#include "support/sim_machine.h"

namespace {

// Each test starts with a box that is already selected and with the clean-up routine installed,
// and then ends the process in its own way. The settings are global, so SetUp rebuilds them for
// every test.
struct SelectedBox : ::testing::Test {
    fake::FakePlatform fake;
    sim::Machine machine;

    void SetUp() override {
        machine.boxBase = 0x378;
        sim::plugIn(fake, machine);
        kfetch::resetPrinterPorts();
        kfetch::settings = kfetch::RunSettings{};
        kfetch::settings.selectorOption = "/1";
        kfetch::settings.lptDataPort = 0x378;
        kfetch::settings.lptStatusPort = 0x379;
        kfetch::settings.lptControlPort = 0x37A;
        kfetch::settings.machineCode = 5;
        kfetch::installInterruptedRunCleanup();
        kfetch::selectMachine();
        ASSERT_GE(machine.box.selectedCode, 0);
        // Selecting the box has itself used the ports. Dropping those accesses makes ports[0] in a
        // test the first access of the ending run.
        fake.ports.clear();
    }
};

TEST_F(SelectedBox, TerminationReleasesTheBoxWithoutWaiting) {
    const auto delaysBefore = fake.delays().size();
    EXPECT_EQ(fake::runToEnd([] { platform::endProcess(1); }), 1);
    ASSERT_GE(fake.ports.size(), 3u);
    EXPECT_EQ(fake.ports[0], fake::out(0x378, 0x10));
    EXPECT_EQ(fake.ports[1].address, 0x37A);
    EXPECT_FALSE(fake.ports[1].write);
    // The control port is read and written back with only bit 0 cleared, so the other lines keep
    // their state: 0xFF would go back as 0xFE.
    EXPECT_EQ(fake.ports[2], fake::out(0x37A, fake.ports[1].value & 0xFE));
    EXPECT_EQ(machine.box.selectedCode, -1);
    EXPECT_EQ(fake.delays().size(), delaysBefore);
}

TEST_F(SelectedBox, RunTimeErrorReleasesTheBoxToo) {
    EXPECT_EQ(fake::runToEnd([] { platform::runtimeError(162); }), 162);
    EXPECT_EQ(machine.box.selectedCode, -1);
}

TEST_F(SelectedBox, OrderlyEndLeavesTheBoxToTheExitRoutine) {
    // Once the end is marked as orderly, the installed clean-up must not touch a port, or the box
    // would be released twice.
    kfetch::markOrderlyEnd();
    EXPECT_EQ(fake::runToEnd([] { platform::endProcess(1); }), 1);
    EXPECT_TRUE(fake.ports.empty());
}

TEST_F(SelectedBox, ConfirmedReleaseIsNotRepeated) {
    kfetch::releaseMachine();
    fake.ports.clear();
    EXPECT_EQ(fake::runToEnd([] { platform::endProcess(1); }), 1);
    EXPECT_TRUE(fake.ports.empty());
}

}  // namespace
