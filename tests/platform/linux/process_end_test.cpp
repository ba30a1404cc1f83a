// The Linux side of the end of the process: the image address, and the
// signal and fault handlers in child processes (death tests).
#include "platform/process/process.h"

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
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "platform/screen/console.h"
#include "platform/host/devices.h"
#include "platform/host/host_net.h"
#include "platform/host/host_wait.h"
#include "platform/linux/tty_modes.h"
#include "platform/screen/text_screen.h"
#include "platform/process/startup.h"
#include "platform/host/host_process.h"
#include "platform/network/net_connect.h"
#include "support/fake_platform.h"

namespace {

using platform::ErrorAddress;

// A function of this image whose address the test looks up.
void imageProbe() {}

TEST(ExitHook, ImageAddressIsTheOffsetInTheImageAndNeverZero) {
    Dl_info info{};
    const auto here = reinterpret_cast<std::uintptr_t>(&imageProbe);
    ASSERT_NE(dladdr(reinterpret_cast<void*>(here), &info), 0);
    const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);

    const ErrorAddress inImage = platform::imageAddress(here);
    const std::uintptr_t offset = here - base;
    EXPECT_EQ(inImage.segment, static_cast<std::uint16_t>(offset >> 16));
    EXPECT_EQ(inImage.offset, static_cast<std::uint16_t>(offset));

    for (std::uintptr_t address : {std::uintptr_t{0}, base, base + 0x10000, std::uintptr_t{0x10000}}) {
        const ErrorAddress a = platform::imageAddress(address);
        EXPECT_TRUE(a.set()) << std::hex << address;
    }
}

// ---- Real signals, in a child process ----------------------------------------

constexpr int terminationSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE};

void toStdout(std::uint8_t byte) { (void)!::write(1, &byte, 1); }
[[noreturn]] void hostExit(int status) { ::_exit(status); }

void reportingHook() {
    const std::string line = "hook ran: exit code " + std::to_string(platform::exitCode()) +
                             (platform::errorAddress().set() ? ", address set" : ", no address") + "\n";
    (void)!::write(2, line.data(), line.size());
}

// The platform as start-up sets it up, without the fake.  Standard output
// goes to standard error, where the death test's pattern looks.
void realSetUp() {
    ::dup2(2, 1);
    platform::Devices d;
    d.consoleOut = toStdout;
    d.terminate = hostExit;
    platform::installDevices(d);
    platform::installSignalHandlers();
    platform::setExitHook(reportingHook);
}

// Far deeper than any stack: the recursion only ends by the fault.
volatile int depthLimit = 1 << 30;

__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth >= depthLimit)
        return frame[0];
    return recurse(depth + 1) + frame[0];
}

TEST(ProcessorFaultDeathTest, NullWriteEndsAsRunTimeError216) {
    EXPECT_EXIT(
        {
            realSetUp();
            int* volatile target = nullptr;
            *target = 1;
        },
        testing::ExitedWithCode(216),
        "hook ran: exit code 216, address set\nRuntime error 216 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
}

TEST(ProcessorFaultDeathTest, FaultSignalsAndTheirErrorNumbers) {
    struct Case {
        int signal;
        int code;
    };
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

TEST(ProcessorFaultDeathTest, StackOverflowEndsAsRunTimeError202) {
    EXPECT_EXIT(
        {
            realSetUp();
            recurse(0);
        },
        testing::ExitedWithCode(202),
        "hook ran: exit code 202, address set\nRuntime error 202 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
}

TEST(ProcessorFaultDeathTest, TerminationSignalsEndTheRunWithStatus1) {
    for (int signal : terminationSignals) {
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

void timingHook() {
    const bool soon = std::chrono::steady_clock::now() - waitBegan < std::chrono::seconds(10);
    (void)!::write(2, soon ? "ended at once\n" : "ended late\n", soon ? 14 : 11);
}

// Begins a wait of up to 30 s (10 s or more counts as late: loose bounds for a
// loaded machine) that `signal`, sent 100 ms later and taken by
// another thread, must end at once (timingHook tells which).
void waitWhileAnotherThreadTakes(
    int signal, void (*blocked)() = [] { platform::waitForEvents(nullptr, 0, std::chrono::seconds(30)); }) {
    platform::setExitHook(timingHook);
    waitBegan = std::chrono::steady_clock::now();
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    std::thread sender([signal] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(::getpid(), signal);
    });
    sender.detach();
    pthread_sigmask(SIG_BLOCK, &only, nullptr);  // the sender thread takes it
    blocked();
}

// A name server that never answers.
platform::NetResolution resolverThatHangs(const std::string&) {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return {};
}

TEST(ProcessorFaultDeathTest, ATerminationSignalEndsANameLookUpAtOnce) {
    EXPECT_EXIT(
        {
            realSetUp();
            platform::replaceNetResolver(resolverThatHangs);
            waitWhileAnotherThreadTakes(SIGTERM, [] {
                platform::connectNetStream({"slow.test", 4001}, "link slow.test", 162);
            });
            std::_Exit(99);
        },
        testing::ExitedWithCode(1), "^ended at once\n$");
}

TEST(ProcessorFaultDeathTest, ATerminationSignalWakesABlockedWaitAtOnce) {
    for (int signal : terminationSignals) {
        EXPECT_EXIT(
            {
                realSetUp();
                waitWhileAnotherThreadTakes(signal);
                std::_Exit(99);
            },
            testing::ExitedWithCode(1), "^ended at once\n$")
            << strsignal(signal);
    }
}

// Ctrl-C as a signal ends the run only at a key test, but the key wait
// under way ends at once: the handler wakes it through the pipe too.
TEST(ProcessorFaultDeathTest, CtrlCWakesABlockedWaitAtOnce) {
    EXPECT_EXIT(
        {
            realSetUp();
            waitWhileAnotherThreadTakes(SIGINT);
            platform::keyPressed();  // the break key is on: Ctrl-C ends the run
            std::_Exit(99);
        },
        testing::ExitedWithCode(255), "^ended at once\n$");
}

TEST(ProcessorFaultDeathTest, ASignalTheRunWasStartedToIgnoreStaysIgnored) {
    for (int signal : {SIGHUP, SIGTERM, SIGPIPE, SIGUSR1, SIGINT}) {
        EXPECT_EXIT(
            {
                ::signal(signal, SIG_IGN);  // as nohup or a background job leaves it
                realSetUp();
                raise(signal);
                platform::waitForEvents(nullptr, 0, std::chrono::milliseconds(50));
                std::_Exit(7);
            },
            testing::ExitedWithCode(7), "")
            << strsignal(signal);
    }
}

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
    void close(const platform::TextScreen&) override { (void)!::write(2, "display closed\n", 15); }
};
struct NoisyPorts final : platform::PortBackend {
    std::uint8_t in(std::uint16_t) override { return 0xFF; }
    void out(std::uint16_t, std::uint8_t) override {}
    void release() override { (void)!::write(2, "ports released\n", 15); }
};

void faultAwareHook() {
    reportingHook();
    if (platform::endingAfterFault())
        (void)!::write(2, "inside the fault handler\n", 25);
}

TEST(ProcessorFaultDeathTest, AFaultTakesOnlyTheSafeStepsAndRemovesTheUnfinishedFile) {
    char name[] = "/tmp/kfetch-unfinished-XXXXXX";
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
    const bool removed = ::access(path.c_str(), F_OK) != 0;
    ::unlink(path.c_str());
    EXPECT_TRUE(removed) << path;
}

struct FaultingDisplay final : platform::Display {
    void close(const platform::TextScreen&) override { raise(SIGSEGV); }
};

// The fault strikes while a run-time error's end gives the terminal back:
// the terminal is reset all the same, and the first end's line, code and
// address stand.
TEST(ProcessorFaultDeathTest, AFaultWhileEndingFinishesTheEndThatWasBegun) {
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
            platform::deviceFailure("the first failure", 162);
        },
        testing::ExitedWithCode(162),
        "^<screen reset>kfetch: the first failure\nhook ran: exit code 162, address set\n"
        "inside the fault handler\nRuntime error 162 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
}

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

}  // namespace
