/*
 * Checks the switch box on the printer ports at two levels: some tests call resetPrinterPorts,
 * selectMachine or releaseMachine directly and compare port accesses or delays, others make a
 * whole run through LinkRun and look at messages, port writes and the saved file. The handshake
 * they pin down is: clear control bit 0, wait, sample the status with bit 6 high, write the code,
 * set bit 0, wait, sample bit 6 low. A release writes 0x10, clears bit 0, waits and expects bit 6
 * high again. Direct calls to select or release take their ports and code from the global
 * settings, so chooseBox must run first.
 */
#include "link/machine_selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run_settings.h"
#include "link/link_run.h"

namespace {

using fake::in;
using fake::out;
using kfetch::settings;

// Replaces the global settings whole, so that nothing from an earlier test or run stays in force.
// Status and control ports follow from the data port, 0x278 giving 0x279 and 0x27A. Nothing here
// ties the option to the base, so the caller must pass a pair that fits.
void chooseBox(const char* option, std::uint16_t base, std::uint16_t code, std::int32_t settle) {
    settings = kfetch::RunSettings{};
    settings.selectorOption = option;
    settings.lptDataPort = base;
    settings.lptStatusPort = base + 1;
    settings.lptControlPort = base + 2;
    settings.machineCode = code;
    settings.settleDelayMs = settle;
    settings.skipSelectorRelease = false;
}

// Answers a message's key wait; keys arrive one by one, so that each
// message's own emptying of the keyboard does not eat the next one.
void answerMessages(fake::FakePlatform& fake, int count) {
    for (int i = 0; i < count; ++i)
        fake.typeKeyAfterPolls(' ', 2);
}

TEST(MachineSelector, ResetReleasesStrobeThenDrivesDataOnAllThreePorts) {
    fake::FakePlatform fake;
    sim::Machine machine;  // box on 0x378, control reads 0xE1; nothing on the other two
    sim::plugIn(fake, machine);

    kfetch::resetPrinterPorts();

    // Two passes over the control ports: the first clears bit 0 (0xE1 to 0xE0), the second bit 5
    // (0xE0 to 0xC0). Ports with nothing on them read 0xFF both times, so their second write is
    // 0xDF and not 0xDE: each write is made from a fresh read.
    const std::vector<fake::PortAccess> expected{
        in(0x37A, 0xE1), out(0x37A, 0xE0), in(0x27A, 0xFF), out(0x27A, 0xFE), in(0x3BE, 0xFF), out(0x3BE, 0xFE),
        in(0x37A, 0xE0), out(0x37A, 0xC0), in(0x27A, 0xFF), out(0x27A, 0xDF), in(0x3BE, 0xFF), out(0x3BE, 0xDF),
    };
    EXPECT_EQ(fake.ports, expected);
}

TEST(MachineSelector, SelectsM3OnPort2AccessByAccessSamplingAfterEachDelay) {
    fake::FakePlatform fake;
    sim::Machine machine;
    machine.boxBase = 0x278;
    sim::plugIn(fake, machine);
    std::vector<std::size_t> delaysBeforeStatusRead;
    // The port list cannot show where a delay fell between two accesses, so the hook notes the
    // number of delays made before each status read. It must still pass the read on, because the
    // value it returns is the one selectMachine sees.
    fake.readDevice = [&](std::uint16_t address) {
        if (address == 0x279)
            delaysBeforeStatusRead.push_back(fake.delays().size());
        return sim::readRegister(machine, address);
    };
    chooseBox("/2", 0x278, 5, 200);

    kfetch::selectMachine();

    // Status 0xDF has bit 6 set, the box at rest; 0x9F has it clear, the code acknowledged. Code 5
    // is written while bit 0 is low, so the data is already in place when bit 0 rises.
    const std::vector<fake::PortAccess> expected{
        in(0x27A, 0xE1), out(0x27A, 0xE0), in(0x279, 0xDF), out(0x278, 0x05),
        in(0x27A, 0xE0), out(0x27A, 0xE1), in(0x279, 0x9F),
    };
    EXPECT_EQ(fake.ports, expected);
    EXPECT_EQ(fake.delays(), (std::vector<unsigned>{200, 200}));
    EXPECT_EQ(delaysBeforeStatusRead, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(machine.box.selectedCode, 5);
}

TEST(MachineSelector, ReleasesOnPort3AccessByAccess) {
    fake::FakePlatform fake;
    sim::Machine machine;
    machine.boxBase = 0x3BC;
    // No selection comes first, so the box is put by hand into the state one would leave: the code
    // on its data lines, control bit 0 set and machine 2 selected.
    machine.box.data = 2;
    machine.box.control = 0xE1;
    machine.box.selectedCode = 2;
    sim::plugIn(fake, machine);
    chooseBox("/3", 0x3BC, 2, 200);

    kfetch::releaseMachine();

    const std::vector<fake::PortAccess> expected{
        out(0x3BC, 0x10),
        in(0x3BE, 0xE1),
        out(0x3BE, 0xE0),
        in(0x3BD, 0xDF),
    };
    EXPECT_EQ(fake.ports, expected);
    EXPECT_EQ(fake.delays(), (std::vector<unsigned>{200}));
    EXPECT_EQ(machine.box.selectedCode, -1);
}

TEST(MachineSelector, WithoutAValidOptionSelectAndReleaseTouchNoPort) {
    // The option is matched as a whole: a trailing space or a missing slash makes it as invalid as
    // a fourth port.
    for (const char* option : {"", "/4", "/1 ", "1"}) {
        fake::FakePlatform fake;
        chooseBox(option, 0x378, 5, 200);
        kfetch::selectMachine();
        kfetch::releaseMachine();
        EXPECT_TRUE(fake.ports.empty()) << '"' << option << '"';
        EXPECT_TRUE(fake.delays().empty()) << '"' << option << '"';
    }
}

// A whole run without a selector option: the printer ports see only the
// start-up's six read-modify-writes.
TEST(MachineSelector, RunWithoutOptionTouchesPrinterPortsOnlyAtStartUp) {
    linktest::LinkRun r;
    r.machineSends(linktest::programOf(3));
    // The key is for the completion prompt. It must come late, since a key found by the transfer's
    // own polls would cancel it.
    r.fake.typeKeyAfterPolls(' ', linktest::laterPolls);

    EXPECT_EQ(r.run("OUT.TXT COM1: 9600"), 1);

    std::vector<fake::PortAccess> printerPorts;
    // The masks take in 0x378 to 0x37F, 0x278 to 0x27F and 0x3BC to 0x3BF, which leaves out the
    // UART at 0x3F8.
    for (const fake::PortAccess& a : r.fake.ports)
        if ((a.address & 0xFF8) == 0x378 || (a.address & 0xFF8) == 0x278 || (a.address & 0xFFC) == 0x3BC)
            printerPorts.push_back(a);
    const std::vector<fake::PortAccess> expected{
        in(0x37A, 0xE1), out(0x37A, 0xE0), in(0x27A, 0xFF), out(0x27A, 0xFE), in(0x3BE, 0xFF), out(0x3BE, 0xFE),
        in(0x37A, 0xE0), out(0x37A, 0xC0), in(0x27A, 0xFF), out(0x27A, 0xDF), in(0x3BE, 0xFF), out(0x3BE, 0xDF),
    };
    EXPECT_EQ(printerPorts, expected);
    EXPECT_EQ(r.fake.readFile("OUT.TXT"), linktest::programOf(3));
}

// The low 16 bits of the settling time go to the delay; a zero delay is not
// asked for at all.
TEST(MachineSelector, SettlingTimeIsTakenModulo65536) {
    struct Case {
        std::int32_t settle;
        std::vector<unsigned> delays;
    };
    // 70000 - 65536 is 4464 and -5 + 65536 is 65531. 65536 leaves 0, so it makes no delay, just as
    // 0 does. Three delays are two for the selection and one for the release.
    const Case cases[] = {{0, {}}, {70000, {4464, 4464, 4464}}, {-5, {65531, 65531, 65531}}, {65536, {}}};
    for (const Case& c : cases) {
        fake::FakePlatform fake;
        sim::Machine machine;
        sim::plugIn(fake, machine);
        chooseBox("/1", 0x378, 7, c.settle);

        kfetch::selectMachine();
        kfetch::releaseMachine();

        EXPECT_EQ(fake.delays(), c.delays) << c.settle;
        EXPECT_EQ(machine.box.selectedCode, -1) << c.settle;
    }
}

TEST(MachineSelector, SettlingTimeFromTheCommandLineReachesEverySample) {
    for (const auto& [text, ms] : {std::pair{"70000", 4464u}, std::pair{"-5", 65531u}, std::pair{"$10", 16u}}) {
        linktest::LinkRun r;
        r.machineSends(linktest::programOf(3));
        r.fake.typeKeyAfterPolls(' ', linktest::laterPolls);

        EXPECT_EQ(r.run(std::string("OUT.TXT COM1: 9600 /1 M3 ") + text), 1);

        // Only delays of the expected length are counted, because the transfer adds pauses of its
        // own, of 50 and 100 ms.
        long settles = 0;
        for (unsigned d : r.fake.delays())
            settles += d == ms;
        EXPECT_EQ(settles, 3) << text;  // two in the selection, one in the release
        EXPECT_EQ(r.fake.readFile("OUT.TXT"), linktest::programOf(3)) << text;
    }
}

// With no box the first sample passes as if one were at rest, so code 5 is written; the
// acknowledgement then fails to come, which gives 37. The release only looks for the resting
// level, so it adds no 38.
TEST(MachineSelector, AbsentBoxGives37AndTheExitReleaseSucceeds) {
    linktest::LinkRun r;
    r.machine.box.kind = sim::BoxKind::absent;
    r.machineSends(linktest::programOf(3));
    answerMessages(r.fake, 2);

    EXPECT_EQ(r.run("OUT.TXT COM1: 9600 /1 M3"), 1);

    EXPECT_TRUE(linktest::shown(r.fake.log, 37));
    EXPECT_FALSE(linktest::shown(r.fake.log, 38));
    EXPECT_EQ(r.writesOf(0x378, 5), 1);     // the code was written
    EXPECT_EQ(r.writesOf(0x378, 0x10), 1);  // released once, at the exit
    EXPECT_TRUE(r.machine.sent.empty());
    EXPECT_FALSE(r.fake.exists("OUT.TXT"));
    EXPECT_NE(r.fake.log.find(kfetch::closingBanner), std::string::npos);
}

// Here the very first sample fails, so the selection stops before a code is written. The exit
// still writes its 0x10, although no machine was selected.
TEST(MachineSelector, AcknowledgeHeldLowGives38BeforeAnyCode) {
    linktest::LinkRun r;
    r.machine.box.kind = sim::BoxKind::stuckLow;
    answerMessages(r.fake, 2);

    EXPECT_EQ(r.run("OUT.TXT COM1: 9600 /1 M3"), 1);

    EXPECT_TRUE(linktest::shown(r.fake.log, 38));
    for (std::uint8_t code = 0; code <= 7; ++code)
        EXPECT_EQ(r.writesOf(0x378, code), 0) << int(code);
    EXPECT_EQ(r.writesTo(0x378), 1);  // only the exit's 0x10
    EXPECT_TRUE(r.machine.sent.empty());
    EXPECT_NE(r.fake.log.find(kfetch::closingBanner), std::string::npos);
}

// The box never confirms the release at the exit: 38, and the run still ends
// with the banner after one attempt.
TEST(MachineSelector, ReleaseNeverConfirmedIsTriedOnceAtTheExit) {
    linktest::LinkRun r;
    r.machine.box.kind = sim::BoxKind::noRelease;
    r.machineSends(linktest::programOf(100));
    r.fake.typeKeyAfterPolls(' ', linktest::laterPolls);  // the completion prompt
    answerMessages(r.fake, 1);

    EXPECT_EQ(r.run("OUT.TXT COM1: 9600 /1 M3"), 1);

    EXPECT_EQ(r.writesOf(0x378, 0x10), 1);
    std::size_t count = 0;
    // Going on from at + 1 steps past the hit just counted; searching from at again would find the
    // same one for ever.
    for (std::size_t at = r.fake.log.find("MSG 38\n"); at != std::string::npos;
         at = r.fake.log.find("MSG 38\n", at + 1))
        ++count;
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(r.fake.readFile("OUT.TXT"), linktest::programOf(100));
    EXPECT_NE(r.fake.log.find(kfetch::closingBanner), std::string::npos);
}

// Cancelled with a box that never confirms: the cancel's release shows 38
// and ends the run before 30; the exit tries once more.
TEST(MachineSelector, CancelWithABoxThatNeverReleasesEndsAfterTwoAttempts) {
    linktest::LinkRun r;
    r.machine.box.kind = sim::BoxKind::noRelease;
    // The machine does not answer the wake-up, so the key falls into the wait for "*". The two
    // Spaces after it answer one message 38 each.
    r.machine.controller.silent = true;
    r.fake.typeKeyAfterPolls('x', 1000);
    answerMessages(r.fake, 2);

    EXPECT_EQ(r.run("OUT.TXT COM1: 9600 /1 M3"), 1);

    EXPECT_EQ(r.writesOf(0x378, 0x10), 2);
    EXPECT_FALSE(linktest::shown(r.fake.log, 30));
    const auto first = r.fake.log.find("MSG 38\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(r.fake.log.find("MSG 38\n", first + 1), std::string::npos);
    EXPECT_NE(r.fake.log.find(kfetch::closingBanner), std::string::npos);
}

TEST(MachineSelector, CancelledTransferReleasesTwice) {
    linktest::LinkRun r;
    r.machine.script.requestReply = {};  // "*", then nothing
    r.fake.typeKeyAfterPolls('x', 1000);
    answerMessages(r.fake, 1);
    std::vector<bool> messageShownAtRelease;
    std::vector<std::size_t> keysLeftAtRelease;
    // Takes both notes before the 0x10 reaches the simulated box, so they show the state at the
    // moment of release. Keys already waiting and keys still to come are held apart, hence the
    // sum.
    r.fake.writeDevice = [&](std::uint16_t address, std::uint8_t value) {
        if (address == 0x378 && value == 0x10) {
            messageShownAtRelease.push_back(linktest::shown(r.fake.log, 30));
            keysLeftAtRelease.push_back(r.fake.keysLeft() + r.fake.laterKeys.size());
        }
        sim::writeRegister(r.machine, address, value);
    };

    EXPECT_EQ(r.run("OUT.TXT COM1: 9600 /1 M3"), 1);

    EXPECT_EQ(messageShownAtRelease, (std::vector<bool>{false, true}));  // once before 30, once at the exit
    // The cancelling key was emptied out before the message, so that the
    // message waited for a key of its own.
    EXPECT_EQ(keysLeftAtRelease, (std::vector<std::size_t>{1, 0}));
    EXPECT_FALSE(linktest::shown(r.fake.log, 38));
    EXPECT_FALSE(r.fake.exists("OUT.TXT"));
    EXPECT_EQ(r.machine.box.selectedCode, -1);
}

}  // namespace
