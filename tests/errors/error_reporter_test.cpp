/*
 * Checks the exit routine that turns a run-time error into one console line. Installing it stores
 * the earlier exit routine and puts the reporter into the platform's single hook slot. At the end
 * of the process the reporter gives the slot back, writes its line only if an error address is
 * set, and clears that address. Most tests drive this through a small loop that imitates the
 * platform's end of process, and the last ones go through endProcess and runtimeError. Hook, exit
 * code and error address are global, so they are reset before each test.
 */
#include "errors/error_reporter.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/process/process.h"
#include "support/fake_platform.h"

namespace {

using kfetch::installErrorReporter;
using kfetch::reportRunError;

// What the routine installed before the reporter saw when it ran.
int earlierCalls = 0;
platform::ErrorAddress addressSeenByEarlier;
void earlierRoutine() {
    ++earlierCalls;
    addressSeenByEarlier = platform::errorAddress();
}

// The platform's end: empty the slot, call its routine, again while the slot
// holds one.
void runExitChain() {
    while (platform::ExitProc proc = platform::exitHook()) {
        // The slot is emptied before the call so that a routine can put its predecessor there.
        // Emptying it afterwards would lose that routine, and not emptying it would call a routine
        // that leaves the slot alone for ever.
        platform::setExitHook(nullptr);
        proc();
    }
}

class ErrorReporter : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setExitHook(nullptr);
        platform::setExitCode(0);
        platform::setErrorAddress({0, 0});
        earlierCalls = 0;
        // This address is neither zero nor used by a test, so a later check for a cleared address
        // can pass only if the earlier routine really ran and saw one.
        addressSeenByEarlier = {0xDEAD, 0xBEEF};
    }
    fake::FakePlatform fake;
};

TEST_F(ErrorReporter, InstallPutsItselfInTheHook) {
    installErrorReporter();
    EXPECT_EQ(platform::exitHook(), &reportRunError);
    EXPECT_TRUE(fake.consoleOut.empty());
}

TEST_F(ErrorReporter, SilentWithoutAnErrorAddress) {
    // The address decides, not the code: even 201, which has an error text, stays silent while the
    // address is 0000:0000.
    for (int code : {0, 1, 2, 201, 255}) {
        fake.consoleOut.clear();
        // Running the chain takes the reporter out of the hook, so it has to be installed again
        // for each code.
        installErrorReporter();
        platform::setExitCode(code);
        runExitChain();
        EXPECT_EQ(fake.consoleOut, "") << "exit code " << code;
        EXPECT_EQ(platform::exitCode(), code);
        EXPECT_EQ(platform::exitHook(), nullptr);
    }
}

struct Case {
    int exitCode;
    std::uint16_t segment;
    std::uint16_t offset;
    const char* line;
};

TEST_F(ErrorReporter, WritesOneLineForARunTimeError) {
    // An address counts as set when either half is not zero, as 0000:0001 and 0001:0000 show.
    // Segment and offset are written as four upper-case hexadecimal digits with leading zeros.
    const Case cases[] = {
        {201, 0x0000, 0x00FF, "Dremo runtime error 201 (Range check error) at 0000:00FF.\r\n"},
        {2, 0x0000, 0x0001, "Dremo runtime error 2 (File not found) at 0000:0001.\r\n"},
        {100, 0x0012, 0x0340, "Dremo runtime error 100 (Disk read error) at 0012:0340.\r\n"},
        {105, 0x0001, 0x0000, "Dremo runtime error 105 (File not open for output) at 0001:0000.\r\n"},
        {10, 0xABCD, 0xEF09, "Dremo runtime error 10 (Invalid environment) at ABCD:EF09.\r\n"},
        {0, 0x0000, 0x0010, "Dremo runtime error 0 (Unknown) at 0000:0010.\r\n"},
        {14, 0x1000, 0x0000, "Dremo runtime error 14 (Unknown) at 1000:0000.\r\n"},
        {82, 0x0000, 0xFFFF, "Dremo runtime error 82 (Unknown) at 0000:FFFF.\r\n"},
        {94, 0xFFFF, 0x0000, "Dremo runtime error 94 (Unknown) at FFFF:0000.\r\n"},
        {255, 0x00A0, 0x0B0C, "Dremo runtime error 255 (Unknown) at 00A0:0B0C.\r\n"},
        {203, 0x7FFF, 0x8000, "Dremo runtime error 203 (Heap overflow error) at 7FFF:8000.\r\n"},
        // Only the low eight bits name the error.
        {0x102, 0x0000, 0x0020, "Dremo runtime error 2 (File not found) at 0000:0020.\r\n"},
    };
    for (const Case& c : cases) {
        fake.consoleOut.clear();
        installErrorReporter();
        platform::setExitCode(c.exitCode);
        platform::setErrorAddress({c.segment, c.offset});
        runExitChain();
        EXPECT_EQ(fake.consoleOut, c.line) << "exit code " << c.exitCode;
        // The full value is kept even where the line names only its low byte: 0x102 is reported as
        // error 2, and the exit code stays 0x102.
        EXPECT_EQ(platform::exitCode(), c.exitCode) << "exit status kept";
        EXPECT_FALSE(platform::errorAddress().set()) << "address cleared";
        EXPECT_EQ(platform::exitHook(), nullptr);
    }
}

TEST_F(ErrorReporter, GivesTheHookBackToTheEarlierRoutine) {
    for (bool withError : {false, true}) {
        platform::setExitHook(earlierRoutine);
        installErrorReporter();
        platform::setExitCode(201);
        platform::setErrorAddress(withError ? platform::ErrorAddress{0, 0xFF} : platform::ErrorAddress{});
        platform::setExitHook(nullptr);  // the platform empties the slot before the call
        // The reporter is called directly, not through the loop, because the loop would go on to
        // run the earlier routine and the slot could no longer be inspected.
        reportRunError();
        EXPECT_EQ(platform::exitHook(), &earlierRoutine) << "with error " << withError;
        EXPECT_EQ(platform::exitCode(), 201);
    }
}

TEST_F(ErrorReporter, EarlierRoutineRunsAfterwardsWithTheAddressCleared) {
    platform::setExitHook(earlierRoutine);
    installErrorReporter();
    platform::setExitCode(202);
    platform::setErrorAddress({0x0003, 0x1F00});
    runExitChain();
    EXPECT_EQ(fake.consoleOut, "Dremo runtime error 202 (Stack overflow error) at 0003:1F00.\r\n");
    EXPECT_EQ(earlierCalls, 1);
    // The earlier routine finds no address any more, so it cannot report the same error a second
    // time.
    EXPECT_FALSE(addressSeenByEarlier.set());
    EXPECT_EQ(platform::exitHook(), nullptr);
}

// Through the platform's own end of process.

TEST_F(ErrorReporter, EndOfProcessWithAnErrorGivesOnlyTheReportersLine) {
    installErrorReporter();
    const int status = fake::runToEnd([] {
        platform::setErrorAddress({0x0000, 0x00FF});
        platform::endProcess(201);
    });
    EXPECT_EQ(status, 201);
    // Comparing the complete output also shows that the platform added no message of its own after
    // the reporter's line.
    EXPECT_EQ(fake.consoleOut, "Dremo runtime error 201 (Range check error) at 0000:00FF.\r\n");
}

TEST_F(ErrorReporter, RunTimeErrorIsReportedWithItsAddress) {
    installErrorReporter();
    const int status = fake::runToEnd([] { platform::runtimeError(203); });
    EXPECT_EQ(status, 203);
    // The address depends on where the error was raised, so only its form of two groups of four
    // hexadecimal digits is checked.
    EXPECT_TRUE(std::regex_match(fake.consoleOut, std::regex("Dremo runtime error 203 \\(Heap overflow error\\) at "
                                                             "[0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
        << fake.consoleOut;
}

TEST_F(ErrorReporter, NormalEndOfProcessWritesNothing) {
    installErrorReporter();
    EXPECT_EQ(fake::runToEnd([] { platform::endProcess(1); }), 1);
    EXPECT_EQ(fake.consoleOut, "");
}

}  // namespace
