/*
 * Checks how a run ends: exit status, console line, error address, and the order in which hooks,
 * terminal and devices are dealt with. The earlier tests stay in this process: the end is thrown
 * rather than carried out, fake::runToEnd turns it back into a status, and the hooks leave what
 * they saw in namespace-level variables. The death tests need real signals and a real exit, so
 * their statements run in a child process that calls realSetUp before anything is provoked and is
 * judged by its status and its standard error. Because the recording variables are shared, a test
 * has to reset those it compares before it starts the end.
 */
#include "platform/process.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <regex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/devices.h"
#include "platform/host_wait.h"
#include "platform/linux/tty_modes.h"
#include "platform/text_screen.h"
#include "support/fake_platform.h"

namespace {

using platform::ErrorAddress;

// ---- The exit hook chain ---------------------------------------------------

std::vector<std::string> calls;
// Holds the slot's content from before secondHook went in. It has to be filled before secondHook
// is installed, or the chain would lead back to secondHook itself.
platform::ExitProc savedBeforeSecond = nullptr;

// An entry is the bare name only if the slot was empty at the call, so the expected lists of bare
// names check the emptying as well as the order. A hook that refills the slot must therefore call
// this first.
void note(const char* name) {
    // The platform empties the slot before each call.
    calls.push_back(std::string(name) + (platform::exitHook() ? " (slot full)" : ""));
}
void firstHook() { note("first"); }
void secondHook() {
    note("second");
    platform::setExitHook(savedBeforeSecond);   // chain on to the one installed before
}
void thirdHook() { note("third"); }
// Fills the slot with a hook that was not installed before the end began, which shows that the
// slot is looked at again after each hook returns.
void firstThenThird() {
    note("first");
    platform::setExitHook(thirdHook);
}

// The run goes endProcess, secondHook, then firstHook, which secondHook put back. firstHook
// installs nothing, so the slot stays empty and the chain stops there.
TEST(ExitHook, AHookThatPutsBackTheEarlierOneRunsBoth) {
    fake::FakePlatform fake;
    calls.clear();
    platform::setExitHook(firstHook);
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
// What watchingHook found on entry, kept apart from the address it leaves, so that a test can tell
// the state before the hook from the state after it.
ErrorAddress addressSeenByHook;
ErrorAddress addressLeftByHook;
int codeLeftByHook = -1;   // -1: the hook leaves the exit code alone

// Records the code and the address before it overwrites them; the other way round, a test would
// read back its own values. The two "left" variables must be set before each end.
void watchingHook() {
    codeSeenByHook = platform::exitCode();
    addressSeenByHook = platform::errorAddress();
    platform::setErrorAddress(addressLeftByHook);
    if (codeLeftByHook >= 0)
        platform::setExitCode(codeLeftByHook);
}

// The line is decided after the hooks have run, from the address and exit code as they then stand.
// In the last case the end begins with 200, the hook changes it to 7, and both the status and the
// printed number are 7.
TEST(ExitHook, PlatformLineWhenTheAddressIsStillSetAfterTheHook) {
    struct Case {
        const char* what;
        int code;
        ErrorAddress address;     // at the end
        ErrorAddress leftByHook;
        int codeLeftByHook;
        int status;
        const char* line;
    };
    // An address counts as set when either half is nonzero: 0000:0001 and ABCD:0000 both give a
    // line, and 0000:0000 gives none. Both halves are printed as four hexadecimal digits.
    const Case cases[] = {
        {"address kept", 100, {0x0012, 0x0340}, {0x0012, 0x0340}, -1, 100, "Runtime error 100 at 0012:0340.\r\n"},
        {"offset only", 2, {0x0012, 0x0340}, {0x0000, 0x0001}, -1, 2, "Runtime error 2 at 0000:0001.\r\n"},
        {"segment only", 216, {0x0012, 0x0340}, {0xABCD, 0x0000}, -1, 216, "Runtime error 216 at ABCD:0000.\r\n"},
        {"cleared by the hook", 203, {0x0012, 0x0340}, {0, 0}, -1, 203, ""},
        {"no run-time error", 1, {0, 0}, {0, 0}, -1, 1, ""},
        {"exit code changed by the hook", 200, {0x0001, 0xFFFF}, {0x0001, 0xFFFF}, 7, 7, "Runtime error 7 at 0001:FFFF.\r\n"},
    };
    for (const Case& c : cases) {
        fake::FakePlatform fake;
        // Back to a value that no case uses, so that a hook which did not run cannot pass on the
        // code left by the case before.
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

// runtimeError takes no address from the caller, so the one the hook sees must come from the place
// of the call. The hook clears it again, which is why no line is expected although the status is
// 201.
TEST(ExitHook, RunTimeErrorSetsTheCodeAndTheCallersAddress) {
    fake::FakePlatform fake;
    codeLeftByHook = -1;
    addressLeftByHook = {0, 0};
    platform::setExitHook(watchingHook);
    EXPECT_EQ(fake::runToEnd([] { platform::runtimeError(201); }), 201);
    EXPECT_EQ(codeSeenByHook, 201);
    EXPECT_TRUE(addressSeenByHook.set());
    EXPECT_EQ(fake.consoleOut, "");   // the hook cleared the address
    // Copied because the second run overwrites addressSeenByHook.
    const ErrorAddress firstSite = addressSeenByHook;

    fake::FakePlatform again;
    platform::setExitHook(watchingHook);
    EXPECT_EQ(fake::runToEnd([] { platform::runtimeError(201); }), 201);
    const ErrorAddress secondSite = addressSeenByHook;
    // The two lambdas are separate call sites. They may well share a segment, so a difference in
    // either half is enough.
    EXPECT_TRUE(firstSite.segment != secondSite.segment || firstSite.offset != secondSite.offset)
        << "two call sites, one address";
}

TEST(ExitHook, ImageAddressIsTheOffsetInTheImageAndNeverZero) {
    Dl_info info{};
    // The address of a function in this program is certain to lie inside a loaded image, which
    // dladdr needs in order to find the base.
    const auto here = reinterpret_cast<std::uintptr_t>(&firstHook);
    ASSERT_NE(dladdr(reinterpret_cast<void*>(here), &info), 0);
    const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);

    const ErrorAddress inImage = platform::imageAddress(here);
    // The distance from the image base is split into 16-bit halves: a distance of 0x12345 would
    // give segment 0x0001 and offset 0x2345.
    const std::uintptr_t offset = here - base;
    EXPECT_EQ(inImage.segment, static_cast<std::uint16_t>(offset >> 16));
    EXPECT_EQ(inImage.offset, static_cast<std::uint16_t>(offset));

    // The values at which a plain split could come out as 0000:0000, which means "no error". The
    // base itself is at distance 0, while base + 0x10000 has only its low half empty and checks
    // that one nonzero half is enough.
    for (std::uintptr_t address : {std::uintptr_t{0}, base, base + 0x10000, std::uintptr_t{0x10000}}) {
        const ErrorAddress a = platform::imageAddress(address);
        EXPECT_TRUE(a.set()) << std::hex << address;
    }
}

TEST(ExitHook, DirectConsoleOutputPassesEveryByte) {
    fake::FakePlatform fake;
    for (int b : {0x41, 0x00, 0x1B, 0x0D, 0x0A, 0xFF})
        platform::directConsoleOut(static_cast<std::uint8_t>(b));
    // The length is given because the second byte is zero; without it the expected string would
    // end after "A".
    EXPECT_EQ(fake.consoleOut, std::string("A\0\x1B\r\n\xFF", 6));
}

// ---- The order of the end sequence -----------------------------------------

std::vector<std::string> sequence;

// The tracing devices do no real work. Each adds one entry to the shared sequence, so the order of
// the entries is the order of the steps.
struct TracingDisplay final : platform::Display {
    void close(const platform::TextScreen&) override { sequence.push_back("terminal restored"); }
};
struct TracingPorts final : platform::PortBackend {
    std::uint8_t in(std::uint16_t) override { return 0xFF; }
    void out(std::uint16_t, std::uint8_t) override {}
    void release() override { sequence.push_back("devices released"); }
};
void tracingHook() { sequence.push_back("hook"); }
// Bytes arrive singly, so the first one opens an entry beginning "line " and the following ones
// are added to it. If another step came in between, the text would be split over two entries and
// the comparison would fail. rfind with position 0 is a test for the prefix only.
void tracingConsoleOut(std::uint8_t byte) {
    if (sequence.empty() || sequence.back().rfind("line ", 0) != 0)
        sequence.push_back("line ");
    sequence.back() += static_cast<char>(byte);
}
// Must not return, yet must not end the test program either, so it leaves by an exception that
// fake::runToEnd reports as the status.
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
    // Without an address there would be no run-time error line, and its place in the sequence
    // could not be checked.
    platform::setErrorAddress({0x0000, 0x0010});
    EXPECT_EQ(fake::runToEnd([] { platform::endProcess(5); }), 5);
    // The platform was given pointers to display and ports, which are locals; they are taken out
    // before the test returns and the pointers dangle.
    platform::installDevices(platform::Devices{});
    const std::vector<std::string> expected = {"terminal restored", "hook", "line Runtime error 5 at 0000:0010.\r\n",
                                               "devices released", "end 5"};
    EXPECT_EQ(sequence, expected);
}

// The message is passed without a line end and is expected with one, on standard error and not
// through the console device. The given status is kept, and an error address is set although the
// call names none.
TEST(ExitHook, DeviceFailureLineGoesToStandardError) {
    fake::FakePlatform fake;
    testing::internal::CaptureStderr();
    const int status = fake::runToEnd([] { platform::deviceFailure("kfetch: /dev/ttyUSB9: busy", 5); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 5);
    EXPECT_EQ(err, "kfetch: /dev/ttyUSB9: busy\n");
    EXPECT_TRUE(platform::errorAddress().set());
}

// ---- Real signals, in a child process ----------------------------------------

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE};

// Writes straight to the descriptor, so no byte waits in a buffer that the later _exit would throw
// away.
void toStdout(std::uint8_t byte) { (void)!::write(1, &byte, 1); }
// _exit skips atexit functions and static destructors, so the end sequence under test is the only
// clean-up the child performs.
[[noreturn]] void hostExit(int status) { ::_exit(status); }

// Puts the code and the state of the address into text, because the parent process cannot see the
// child's variables. The death tests' patterns are built on this wording.
void reportingHook() {
    const std::string line = "hook ran: exit code " + std::to_string(platform::exitCode()) +
                             (platform::errorAddress().set() ? ", address set" : ", no address") + "\n";
    (void)!::write(2, line.data(), line.size());
}

// The platform as start-up sets it up, without the fake.  Standard output
// goes to standard error, where the death test's pattern looks.
void realSetUp() {
    ::dup2(2, 1);
    // Display and ports keep their default values here. A test that needs them reads the devices
    // back with platform::devices(), adds its own and installs the result again.
    platform::Devices d;
    d.consoleOut = toStdout;
    d.terminate = hostExit;
    platform::installDevices(d);
    platform::installSignalHandlers();
    platform::setExitHook(reportingHook);
}

// Far deeper than any stack: the recursion only ends by the fault.
volatile int depthLimit = 1 << 30;

// The volatile kilobyte, the addition after the inner call and noinline keep each level a real
// stack frame and not a loop. A stack of 8 MiB is used up in fewer than 8192 levels, far below the
// limit.
__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    // depthLimit is volatile, so the compiler has to allow for an end and cannot treat the
    // recursion as infinite.
    if (depth >= depthLimit)
        return frame[0];
    return recurse(depth + 1) + frame[0];
}

// The pointer is volatile, so its null value is read at run time and the store is really
// attempted. The pattern ends with $, so nothing may follow the run-time error line.
TEST(ProcessorFaultDeathTest, NullWriteEndsAsRunTimeError216) {
    EXPECT_EXIT(
        {
            realSetUp();
            int* volatile target = nullptr;
            *target = 1;
        },
        testing::ExitedWithCode(216), "hook ran: exit code 216, address set\nRuntime error 216 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
}

TEST(ProcessorFaultDeathTest, FaultSignalsAndTheirErrorNumbers) {
    struct Case {
        int signal;
        int code;
    };
    // raise delivers the signal without a faulting instruction, so this checks the mapping from
    // signal to error number: SIGFPE gives 200, the other two 216.
    const Case cases[] = {{SIGFPE, 200}, {SIGILL, 216}, {SIGBUS, 216}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                realSetUp();
                raise(c.signal);
            },
            testing::ExitedWithCode(c.code),
            "hook ran: exit code " + std::to_string(c.code) + ", address set\nRuntime error " + std::to_string(c.code) +
                " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$")
            << strsignal(c.signal);
    }
}

// An exhausted stack also shows up as a memory fault, so 202 rather than 216 proves that the two
// are told apart. The handler cannot run on the stack that has just been used up and needs one of
// its own.
TEST(ProcessorFaultDeathTest, StackOverflowEndsAsRunTimeError202) {
    EXPECT_EXIT(
        {
            realSetUp();
            recurse(0);
        },
        testing::ExitedWithCode(202), "hook ran: exit code 202, address set\nRuntime error 202 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
}

// Status 99 can only come from the last statement, reached when the request was lost. The pattern
// ends right after the hook's line: a requested end has no error address, hence no run-time error
// line.
TEST(ProcessorFaultDeathTest, TerminationSignalsEndTheRunWithStatus1) {
    for (int signal : kTerminationSignals) {
        EXPECT_EXIT(
            {
                realSetUp();
                raise(signal);
                // The request is taken at the next wait or device access.
                platform::endIfTerminationRequested();
                std::_Exit(99);
            },
            testing::ExitedWithCode(1), "hook ran: exit code 1, no address\n$")
            << strsignal(signal);
    }
}


// The handler runs on another thread, so the waiting one is woken by the
// termination pipe alone (its own ppoll is not interrupted): the signal
// may come at any moment after the wait's last look at the flag.
std::chrono::steady_clock::time_point waitBegan;

// The two-second limit lies between the sender's 100 ms and the full five-second wait, so a wait
// that ran its whole length is reported as late. The numbers 14 and 11 are the lengths of the two
// texts.
void timingHook() {
    const bool soon = std::chrono::steady_clock::now() - waitBegan < std::chrono::seconds(2);
    (void)!::write(2, soon ? "ended at once\n" : "ended late\n", soon ? 14 : 11);
}

// The sender thread has to be started before the signal is blocked: a thread inherits its
// creator's mask, and if both threads blocked the signal it would stay pending and wake nothing.
TEST(ProcessorFaultDeathTest, ATerminationSignalWakesABlockedWaitAtOnce) {
    for (int signal : kTerminationSignals) {
        EXPECT_EXIT(
            {
                realSetUp();
                platform::setExitHook(timingHook);
                waitBegan = std::chrono::steady_clock::now();
                sigset_t only{};
                sigemptyset(&only);
                sigaddset(&only, signal);
                std::thread sender([signal] {
                    // Gives the first thread time to block the signal and settle into the wait.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    ::kill(::getpid(), signal);
                });
                sender.detach();
                pthread_sigmask(SIG_BLOCK, &only, nullptr);   // the sender thread takes it
                platform::waitForEvents(nullptr, 0, std::chrono::seconds(5));
                std::_Exit(99);
            },
            testing::ExitedWithCode(1), "^ended at once\n$")
            << strsignal(signal);
    }
}

// Ctrl-C as a signal ends the run only at a key test, but the key wait
// under way ends at once: the handler wakes it through the pipe too.
TEST(ProcessorFaultDeathTest, CtrlCWakesABlockedWaitAtOnce) {
    // Here the wait must return instead of ending the run; keyPressed then ends it with 255. The
    // 99 would mean that the request had been forgotten by the time of the key test.
    EXPECT_EXIT(
        {
            realSetUp();
            platform::setExitHook(timingHook);
            waitBegan = std::chrono::steady_clock::now();
            sigset_t only{};
            sigemptyset(&only);
            sigaddset(&only, SIGINT);
            std::thread sender([] {
                // The same delay as for the termination signals, so that the signal finds the
                // other thread already waiting.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ::kill(::getpid(), SIGINT);
            });
            sender.detach();
            pthread_sigmask(SIG_BLOCK, &only, nullptr);   // the sender thread takes it
            platform::waitForEvents(nullptr, 0, std::chrono::seconds(5));
            platform::keyPressed();   // the break key is on: Ctrl-C ends the run
            std::_Exit(99);
        },
        testing::ExitedWithCode(255), "^ended at once\n$");
}

// The signal is set to be ignored before realSetUp, because installing the handlers must find that
// state and leave it alone. The short wait gives a wrongly noted request a chance to end the run;
// status 7 means that the child got past it.
TEST(ProcessorFaultDeathTest, ASignalTheRunWasStartedToIgnoreStaysIgnored) {
    for (int signal : {SIGHUP, SIGTERM, SIGPIPE, SIGUSR1, SIGINT}) {
        EXPECT_EXIT(
            {
                ::signal(signal, SIG_IGN);   // as nohup or a background job leaves it
                realSetUp();
                raise(signal);
                platform::waitForEvents(nullptr, 0, std::chrono::milliseconds(50));
                std::_Exit(7);
            },
            testing::ExitedWithCode(7), "")
            << strsignal(signal);
    }
}

// With a limit of 1024 bytes, the first write of 4096 is cut short at 1024 and the second,
// starting at the limit, fails with EFBIG. By default the system ends a process with SIGXFSZ at
// that point, so status 5 also shows that the signal did not do so. The file is unlinked while
// open and leaves nothing behind.
TEST(ProcessorFaultDeathTest, AFileSizeLimitIsAFailingWriteNotAnEnd) {
    EXPECT_EXIT(
        {
            realSetUp();
            char name[] = "/tmp/kfetch-fsize-XXXXXX";
            const int fd = ::mkstemp(name);
            ::unlink(name);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = 1024;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const std::string block(4096, 'x');
            const ssize_t first = ::write(fd, block.data(), block.size());
            const ssize_t second = ::write(fd, block.data(), block.size());
            std::_Exit(first == 1024 && second < 0 && errno == EFBIG ? 5 : 6);
        },
        testing::ExitedWithCode(5), "");
}

// An exception that tries to leave a noexcept function goes to std::terminate, so no handler
// further out, such as the test framework's, can catch it first.
[[noreturn]] void throwPastEveryHandler(const std::function<void()>& thrower) noexcept {
    thrower();
    std::abort();
}

TEST(ProcessorFaultDeathTest, AnUncaughtExceptionEndsInOrderWithALineThatNamesIt) {
    struct Case {
        const char* what;
        std::function<void()> thrower;
        int code;
        const char* line;
    };
    // bad_alloc has a code and a text of its own. Other exceptions give 217, with the text from
    // what() where there is one; the thrown int has none and gets the general wording.
    const Case cases[] = {
        {"runtime_error", [] { throw std::runtime_error("cannot go on"); }, 217, "cannot go on"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, 203, "out of memory"},
        {"not an exception class", [] { throw 42; }, 217, "an exception"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                realSetUp();
                throwPastEveryHandler(c.thrower);
            },
            testing::ExitedWithCode(c.code),
            std::string("^kfetch: unexpected failure: ") + c.line + "\nhook ran: exit code " + std::to_string(c.code) +
                ", address set\nRuntime error " + std::to_string(c.code) + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$")
            << c.what;
    }
}

// The devices of the end sequence say on standard error what they did.
struct NoisyDisplay final : platform::Display {
    // Expected not to appear in the fault test, whose pattern has no room for this text or for the
    // one from NoisyPorts.
    void close(const platform::TextScreen&) override { (void)!::write(2, "display closed\n", 15); }
};
struct NoisyPorts final : platform::PortBackend {
    std::uint8_t in(std::uint16_t) override { return 0xFF; }
    void out(std::uint16_t, std::uint8_t) override {}
    void release() override { (void)!::write(2, "ports released\n", 15); }
};

// Adds a line when the end runs from a fault, so that a pattern can tell such an end from an
// ordinary one with the same code.
void faultAwareHook() {
    reportingHook();
    if (platform::endingAfterFault())
        (void)!::write(2, "inside the fault handler\n", 25);
}

// After a fault neither close nor release may be called. The terminal is brought back by writing
// the text handed over earlier through noteScreenReset, and that text must come first.
TEST(ProcessorFaultDeathTest, AFaultTakesOnlyTheSafeStepsAndRemovesTheUnfinishedFile) {
    char name[] = "/tmp/kfetch-unfinished-XXXXXX";
    // Created in the parent, so that the parent can check after the child's end whether the child
    // removed it.
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string path = name;
    EXPECT_EXIT(
        {
            static NoisyDisplay display;
            static NoisyPorts ports;
            realSetUp();
            platform::Devices d = platform::devices();
            d.display = &display;
            d.ports = &ports;
            platform::installDevices(d);
            platform::setExitHook(faultAwareHook);
            platform::noteScreenReset(2, "<screen reset>");
            platform::setFileToRemoveAtFault(path);
            int* volatile target = nullptr;
            *target = 1;
        },
        testing::ExitedWithCode(216),
        "^<screen reset>hook ran: exit code 216, address set\ninside the fault handler\n"
        "Runtime error 216 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
    // Looked up before the unlink, which is there only to tidy up if the child left the file; in
    // the other order the test would pass regardless.
    const bool removed = ::access(path.c_str(), F_OK) != 0;
    ::unlink(path.c_str());
    EXPECT_TRUE(removed) << path;
}

// Faults in the middle of the end sequence, at the step that gives the terminal back.
struct FaultingDisplay final : platform::Display {
    void close(const platform::TextScreen&) override { raise(SIGSEGV); }
};

// The fault strikes while a run-time error's end gives the terminal back:
// the terminal is reset all the same, and the first end's line, code and
// address stand.
TEST(ProcessorFaultDeathTest, AFaultWhileEndingFinishesTheEndThatWasBegun) {
    // The fault would give 216 by itself, but 162 must remain in the hook's report, the line and
    // the status. The message of deviceFailure is still written, after the reset text, although
    // the fault struck before it.
    EXPECT_EXIT(
        {
            static FaultingDisplay display;
            realSetUp();
            platform::Devices d = platform::devices();
            d.display = &display;
            platform::installDevices(d);
            platform::setExitHook(faultAwareHook);
            platform::noteScreenReset(2, "<screen reset>");
            platform::setErrorAddress({0x0ABC, 0x0DEF});
            platform::deviceFailure("kfetch: the first failure", 162);
        },
        testing::ExitedWithCode(162),
        "^<screen reset>kfetch: the first failure\nhook ran: exit code 162, address set\n"
        "inside the fault handler\nRuntime error 162 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
}

// Once the path is cleared, a fault must leave the file alone. The empty pattern accepts any
// output, so only the status and the file count here.
TEST(ProcessorFaultDeathTest, AFileDoneWithIsNotRemovedByALaterFault) {
    char name[] = "/tmp/kfetch-complete-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string path = name;
    EXPECT_EXIT(
        {
            realSetUp();
            platform::setFileToRemoveAtFault(path);
            platform::clearFileToRemoveAtFault();
            raise(SIGSEGV);
        },
        testing::ExitedWithCode(216), "");
    const bool kept = ::access(path.c_str(), F_OK) == 0;
    ::unlink(path.c_str());
    EXPECT_TRUE(kept) << path;
}

// ---- A failure met while the run is ending ----------------------------------

// Where a second failure strikes in the end sequence that a first one began.
enum class FailAt { nowhere, terminal, hook, release };
// Set by the test before each run, read by the display, the ports and cleanUpHook, and put back to
// nowhere at the end.
FailAt failAt = FailAt::nowhere;

[[noreturn]] void secondFailure() { platform::deviceFailure("kfetch: second failure", 5); }

// Notes its step before it fails, so a step that was wrongly repeated after the second failure
// would show up as a second entry.
struct FailingDisplay final : platform::Display {
    void close(const platform::TextScreen&) override {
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
// Writes the address in decimal: 0012:0034 appears as 18:52.
void reporterHook() {
    const ErrorAddress a = platform::errorAddress();
    sequence.push_back("reporter sees " + std::to_string(platform::exitCode()) + " at " + std::to_string(a.segment) +
                       ":" + std::to_string(a.offset));
}
// Installed after the reporter; puts it back before its own work, as the
// clean-up of an interrupted run does.
void cleanUpHook() {
    // Put back first, so that the reporter is already in the slot if the clean-up fails halfway;
    // otherwise that failure would cut it out of the chain.
    platform::setExitHook(reporterHook);
    sequence.push_back("clean-up");
    if (failAt == FailAt::hook)
        secondFailure();
}

TEST(ExitHook, AFailureWhileEndingKeepsTheFirstEndAndEveryLaterStep) {
    // One list serves all four places of failure: a second failure may neither skip nor repeat a
    // step, nor replace 162 by its own 5.
    const std::vector<std::string> full = {"terminal restored", "clean-up", "reporter sees 162 at 18:52",
                                           "line Runtime error 162 at 0012:0034.\r\n", "devices released", "end 162"};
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
        // The only trace of the second failure is its message on standard error, written once.
        EXPECT_EQ(err, where == FailAt::nowhere ? "" : "kfetch: second failure\n") << "failure at " << at;
    }
    failAt = FailAt::nowhere;
}

}  // namespace
