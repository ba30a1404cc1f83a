/*
 * Checks how a run ends: the chain of exit hooks, the exit code, the error address with the line
 * printed from it, the order in which terminal and devices are given back, and failures met on the
 * way. The tests fill the hook slot, start the end inside fake::runToEnd, which returns the
 * status, and compare what hooks and replaced devices recorded. Those records are globals, as the
 * hooks take no arguments, so a test must reset what an earlier one may have left in them.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen/console.h"
#include "platform/host/devices.h"
#include "platform/screen/text_screen.h"
#include "platform/process/startup.h"
#include "support/fake_platform.h"

namespace {

using platform::ErrorAddress;

// ---- The exit hook chain ---------------------------------------------------

std::vector<std::string> calls;
platform::ExitProc savedBeforeSecond = nullptr;

// The suffix makes the comparison with the expected calls fail if the slot was not empty when the
// hook ran.
void note(const char* name) {
    // The platform empties the slot before each call.
    calls.push_back(std::string(name) + (platform::exitHook() ? " (slot full)" : ""));
}
void firstHook() { note("first"); }
void secondHook() {
    note("second");
    platform::setExitHook(savedBeforeSecond);  // chain on to the one installed before
}
void thirdHook() { note("third"); }
// Installs a hook that was never in the slot before, which shows that the chain follows whatever
// the slot holds after each call.
void firstThenThird() {
    note("first");
    platform::setExitHook(thirdHook);
}

TEST(ExitHook, AHookThatPutsBackTheEarlierOneRunsBoth) {
    fake::FakePlatform fake;
    calls.clear();
    platform::setExitHook(firstHook);
    // Must be read before the next line overwrites the slot; otherwise secondHook would have
    // nothing right to chain on to and "first" would never run.
    savedBeforeSecond = platform::exitHook();
    platform::setExitHook(secondHook);
    EXPECT_EQ(fake::runToEnd([] { platform::endProcess(1); }), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(platform::exitHook(), nullptr);
}

TEST(ExitHook, TheChainGoesOnWhileTheSlotIsFilledAgain) {
    fake::FakePlatform fake;
    calls.clear();
    platform::setExitHook(firstThenThird);
    EXPECT_EQ(fake::runToEnd([] { platform::endProcess(0); }), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
}

TEST(ExitHook, AnEmptySlotEndsQuietly) {
    fake::FakePlatform fake;
    EXPECT_EQ(platform::exitHook(), nullptr);
    EXPECT_EQ(fake::runToEnd([] { platform::endProcess(1); }), 1);
    EXPECT_EQ(fake.consoleOut, "");
    EXPECT_FALSE(platform::errorAddress().set());
}

// ---- Exit code, error address and the platform's own line -----------------

int codeSeenByHook = -1;
ErrorAddress addressSeenByHook;
ErrorAddress addressLeftByHook;
// Applies to the exit code only: the address is overwritten by the hook in any case, and {0, 0}
// there clears it.
int codeLeftByHook = -1;  // -1: the hook leaves the exit code alone

// Records both values before it changes them; the other way round it would only see its own.
void watchingHook() {
    codeSeenByHook = platform::exitCode();
    addressSeenByHook = platform::errorAddress();
    platform::setErrorAddress(addressLeftByHook);
    if (codeLeftByHook >= 0)
        platform::setExitCode(codeLeftByHook);
}

TEST(ExitHook, PlatformLineWhenTheAddressIsStillSetAfterTheHook) {
    struct Case {
        const char* what;
        int code;
        ErrorAddress address;  // at the end
        ErrorAddress leftByHook;
        int codeLeftByHook;
        int status;
        const char* line;
    };
    // One non-zero half is enough for the address to count as set. The line is made after the hook
    // has run: in the last case the run ends with 200, the hook leaves 7, and both the line and
    // the status say 7. The code is printed in decimal, the address as four hex digits each.
    const Case cases[] = {
        {"address kept", 100, {0x0012, 0x0340}, {0x0012, 0x0340}, -1, 100, "Runtime error 100 at 0012:0340.\r\n"},
        {"offset only", 2, {0x0012, 0x0340}, {0x0000, 0x0001}, -1, 2, "Runtime error 2 at 0000:0001.\r\n"},
        {"segment only", 216, {0x0012, 0x0340}, {0xABCD, 0x0000}, -1, 216, "Runtime error 216 at ABCD:0000.\r\n"},
        {"cleared by the hook", 203, {0x0012, 0x0340}, {0, 0}, -1, 203, ""},
        {"no run-time error", 1, {0, 0}, {0, 0}, -1, 1, ""},
        {"exit code changed by the hook",
         200,
         {0x0001, 0xFFFF},
         {0x0001, 0xFFFF},
         7,
         7,
         "Runtime error 7 at 0001:FFFF.\r\n"},
    };
    for (const Case& c : cases) {
        fake::FakePlatform fake;
        // Shows up in the check below if the hook did not run at all.
        codeSeenByHook = -1;
        addressLeftByHook = c.leftByHook;
        codeLeftByHook = c.codeLeftByHook;
        platform::setExitHook(watchingHook);
        platform::setErrorAddress(c.address);
        EXPECT_EQ(fake::runToEnd([&] { platform::endProcess(c.code); }), c.status) << c.what;
        EXPECT_EQ(codeSeenByHook, c.code) << c.what;
        EXPECT_EQ(addressSeenByHook.segment, c.address.segment) << c.what;
        EXPECT_EQ(addressSeenByHook.offset, c.address.offset) << c.what;
        EXPECT_EQ(platform::exitCode(), c.status) << c.what;
        EXPECT_EQ(fake.consoleOut, c.line) << c.what;
    }
}

TEST(ExitHook, RunTimeErrorSetsTheCodeAndTheCallersAddress) {
    fake::FakePlatform fake;
    codeLeftByHook = -1;
    addressLeftByHook = {0, 0};
    platform::setExitHook(watchingHook);
    EXPECT_EQ(fake::runToEnd([] { platform::runtimeError(201); }), 201);
    EXPECT_EQ(codeSeenByHook, 201);
    EXPECT_TRUE(addressSeenByHook.set());
    EXPECT_EQ(fake.consoleOut, "");  // the hook cleared the address
    const ErrorAddress firstSite = addressSeenByHook;

    fake::FakePlatform again;
    platform::setExitHook(watchingHook);
    // The same code as above but a separate call on purpose: the address must tell the two call
    // sites apart. Folding both into a loop or a helper would leave one site and break the
    // comparison.
    EXPECT_EQ(fake::runToEnd([] { platform::runtimeError(201); }), 201);
    const ErrorAddress secondSite = addressSeenByHook;
    EXPECT_TRUE(firstSite.segment != secondSite.segment || firstSite.offset != secondSite.offset)
        << "two call sites, one address";
}

TEST(ExitHook, DirectConsoleOutputPassesEveryByte) {
    fake::FakePlatform fake;
    for (int b : {0x41, 0x00, 0x1B, 0x0D, 0x0A, 0xFF})
        platform::directConsoleOut(static_cast<std::uint8_t>(b));
    // The length is given because of the zero byte; without it the string would end after "A".
    EXPECT_EQ(fake.consoleOut, std::string("A\0\x1B\r\n\xFF", 6));
}

// ---- The order of the end sequence -----------------------------------------

std::vector<std::string> sequence;

struct TracingDisplay final : platform::Display {
    void close(const platform::TextScreen&) override { sequence.push_back("terminal restored"); }
};
struct TracingPorts final : platform::PortBackend {
    std::uint8_t in(std::uint16_t) override { return 0xFF; }
    void out(std::uint16_t, std::uint8_t) override {}
    void release() override { sequence.push_back("devices released"); }
};
void tracingHook() { sequence.push_back("hook"); }
// Gathers the single bytes into one entry: the first byte after another step opens a new "line ",
// and the following ones are appended, so "R" and "u" give "line Ru". The order of steps can then
// be compared entry by entry.
void tracingConsoleOut(std::uint8_t byte) {
    if (sequence.empty() || sequence.back().rfind("line ", 0) != 0)
        sequence.push_back("line ");
    sequence.back() += static_cast<char>(byte);
}
// Stands in for the real end of the process. It must not return, so it throws, and runToEnd turns
// the exception into the status.
[[noreturn]] void throwStatus(int status) {
    sequence.push_back("end " + std::to_string(status));
    throw fake::ProcessEnded{status};
}

TEST(ExitHook, EndSequenceRestoresTheTerminalFirstAndReleasesDevicesLast) {
    TracingDisplay display;
    TracingPorts ports;
    platform::Devices d;
    d.display = &display;
    d.ports = &ports;
    d.consoleOut = tracingConsoleOut;
    d.terminate = throwStatus;
    platform::installDevices(d);
    sequence.clear();
    platform::setExitHook(tracingHook);
    // Without an error address no line would be printed, and its place in the order could not be
    // checked.
    platform::setErrorAddress({0x0000, 0x0010});
    EXPECT_EQ(fake::runToEnd([] { platform::endProcess(5); }), 5);
    // The installed devices point to locals of this test, so they are taken out before those go
    // out of scope.
    platform::installDevices(platform::Devices{});
    const std::vector<std::string> expected = {"terminal restored", "hook", "line Runtime error 5 at 0000:0010.\r\n",
                                               "devices released", "end 5"};
    EXPECT_EQ(sequence, expected);
}

// The message goes to standard error with the program's name in front, and the failure also sets
// the error address.
TEST(ExitHook, DeviceFailureLineGoesToStandardError) {
    fake::FakePlatform fake;
    testing::internal::CaptureStderr();
    const int status = fake::runToEnd([] { platform::deviceFailure("/dev/ttyUSB9: busy", 5); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 5);
    EXPECT_EQ(err, "kfetch: /dev/ttyUSB9: busy\n");
    EXPECT_TRUE(platform::errorAddress().set());
}

// ---- A failure met while the run is ending ----------------------------------

// Where a second failure strikes in the end sequence that a first one began.
enum class FailAt { nowhere, terminal, hook, release };
FailAt failAt = FailAt::nowhere;

// Uses status 5 where the first end uses 162, so a second failure that took over would show in the
// status and in the reporter's entry.
[[noreturn]] void secondFailure() { platform::deviceFailure("second failure", 5); }

struct FailingDisplay final : platform::Display {
    void close(const platform::TextScreen&) override {
        // Recorded before the failure strikes, so the step appears once whether or not it fails; a
        // step run again would appear twice and break the comparison.
        sequence.push_back("terminal restored");
        if (failAt == FailAt::terminal)
            secondFailure();
    }
};
struct FailingPorts final : platform::PortBackend {
    std::uint8_t in(std::uint16_t) override { return 0xFF; }
    void out(std::uint16_t, std::uint8_t) override {}
    void release() override {
        sequence.push_back("devices released");
        if (failAt == FailAt::release)
            secondFailure();
    }
};
// Writes the address in decimal: 0x0012 and 0x0034 appear as 18:52 here, while the platform's own
// line shows 0012:0034.
void reporterHook() {
    const ErrorAddress a = platform::errorAddress();
    sequence.push_back("reporter sees " + std::to_string(platform::exitCode()) + " at " + std::to_string(a.segment) +
                       ":" + std::to_string(a.offset));
}
// Installed after the reporter; puts it back before its own work, as the
// clean-up of an interrupted run does.
void cleanUpHook() {
    // Has to come before the possible failure below; otherwise the slot would be empty when it
    // strikes and the reporter would be lost.
    platform::setExitHook(reporterHook);
    sequence.push_back("clean-up");
    if (failAt == FailAt::hook)
        secondFailure();
}

TEST(ExitHook, AFailureWhileEndingKeepsTheFirstEndAndEveryLaterStep) {
    const std::vector<std::string> full = {"terminal restored",          "clean-up",
                                           "reporter sees 162 at 18:52", "line Runtime error 162 at 0012:0034.\r\n",
                                           "devices released",           "end 162"};
    // All four runs are held to the same list: wherever the second failure strikes, each step
    // happens once, in the same order, and the code and address of the first end stay.
    for (FailAt where : {FailAt::nowhere, FailAt::terminal, FailAt::hook, FailAt::release}) {
        FailingDisplay display;
        FailingPorts ports;
        platform::Devices d;
        d.display = &display;
        d.ports = &ports;
        d.consoleOut = tracingConsoleOut;
        d.terminate = throwStatus;
        platform::installDevices(d);
        sequence.clear();
        failAt = where;
        platform::setExitHook(cleanUpHook);
        platform::setErrorAddress({0x0012, 0x0034});
        testing::internal::CaptureStderr();
        EXPECT_EQ(fake::runToEnd([] { platform::endProcess(162); }), 162);
        const std::string err = testing::internal::GetCapturedStderr();
        platform::installDevices(platform::Devices{});
        const int at = static_cast<int>(where);
        EXPECT_EQ(sequence, full) << "failure at " << at;
        // The second failure leaves its message on standard error and nothing else.
        EXPECT_EQ(err, where == FailAt::nowhere ? "" : "kfetch: second failure\n") << "failure at " << at;
    }
    failAt = FailAt::nowhere;
}

}  // namespace
