// The Windows host's own services, run under wine: processor faults as
// run-time errors, the waits on handles and the wake event, and the file
// calls' refusals.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/devices.h"
#include "platform/host/host_files.h"
#include "platform/host/host_process.h"
#include "platform/host/host_wait.h"
#include "platform/process/process.h"
#include "platform/process/startup.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// ---- Faults -----------------------------------------------------------------

volatile int zero = 0;
// The pointer itself is volatile, as is zero above: both are read at run time, so the compiler
// cannot work out the store or the division beforehand and drop it.
int* volatile nowhere = nullptr;

// Uses up the stack, over 4096 bytes a call. frame is volatile and is read after the inner call
// returns, so the call is no tail call and cannot be turned into a loop that would run without
// filling the stack.
[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (zero > 0)  // never: the recursion has no end
        return 0;
    return recurse(depth + 1) + frame[0];
}

// The handlers, and the reporter's line (console output) on standard
// error, where the death test reads it.
void armFaults() {
    Devices d;
    // byte is the lambda's own copy, so the one-character view of it holds only for the length of
    // this call.
    d.consoleOut = [](std::uint8_t byte) { writeErrorOutput(std::string_view(reinterpret_cast<char*>(&byte), 1)); };
    installDevices(d);
    installSignalHandlers();
}

// Arms the handlers itself, as the two functions below do, because EXPECT_EXIT runs the statement
// in a child process: the test process keeps its own handlers.
void writeNowhere() {
    armFaults();
    *nowhere = 1;
}

void divideByZero() {
    armFaults();
    volatile int quotient = 7 / zero;
    (void)quotient;
}

void overflowTheStack() {
    armFaults();
    (void)recurse(0);
}

TEST(WindowsFaults, EndTheRunAsRunTimeErrorsWithTheReportersLine) {
    // In this style the child starts the test program afresh and runs only this test up to the
    // statement, so it inherits no threads or state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The number must appear both as the exit code and in the line. The address varies with the
    // build, so the pattern takes any word characters around the colon.
    EXPECT_EXIT(writeNowhere(), testing::ExitedWithCode(216), "Runtime error 216 at \\w+:\\w+\\.");
    EXPECT_EXIT(divideByZero(), testing::ExitedWithCode(200), "Runtime error 200 at \\w+:\\w+\\.");
    EXPECT_EXIT(overflowTheStack(), testing::ExitedWithCode(202), "Runtime error 202 at \\w+:\\w+\\.");
}

// ---- Waits --------------------------------------------------------------------

struct Event {
    // Manual reset (TRUE) and not signalled at first (FALSE): once set, the event stays set, so a
    // wait cannot use up the signal.
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Event() { CloseHandle(handle); }
    // The handle is lent, not handed over: the Event still closes it, so it must outlive every
    // wait on a Watch made from it.
    WaitHandle wait() const { return reinterpret_cast<WaitHandle>(handle); }
};

TEST(WindowsWaits, SeeASignalledHandleAndTimeOutOtherwise) {
    Event quiet, set;
    SetEvent(set.handle);
    Watch watches[2] = {{quiet.wait(), readableEvent, 0}, {set.wait(), readableEvent, 0}};
    // The five seconds are only a limit, as the second event was set before the wait began. The
    // quiet handle stands first, so its seen must stay 0 while the one behind it is reported.
    EXPECT_EQ(waitForEvents(watches, 2, 5s), 1);
    EXPECT_EQ(watches[0].seen, 0u);
    EXPECT_EQ(watches[1].seen, readableEvent);

    Watch alone{quiet.wait(), readableEvent, 0};
    EXPECT_EQ(waitForEvents(&alone, 1, 20ms), 0);
    EXPECT_EQ(alone.seen, 0u);
}

TEST(WindowsWaits, AWakeEndsAnUnlimitedWait) {
    Event quiet;
    Watch watch{quiet.wait(), readableEvent, 0};
    // The delay gives the main thread time to be inside the wait before the wake comes.
    std::thread waker([] {
        std::this_thread::sleep_for(50ms);
        wakeHostWaits();
    });
    const auto start = std::chrono::steady_clock::now();
    // A negative timeout stands for no limit. The wake is not an event of the watch, so the count
    // is still 0.
    EXPECT_EQ(waitForEvents(&watch, 1, -1ns), 0);
    // Joined before the thread object goes out of scope, since destroying a joinable std::thread
    // ends the program. For the same reason the check above is an EXPECT: an ASSERT that failed
    // would return past the join.
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // woken, not left waiting (loosely)
}

TEST(WindowsWaits, ATerminationRequestEndsTheWaitWithoutEndingTheRun) {
    Event quiet;
    Watch watch{quiet.wait(), readableEvent, 0};
    std::thread requester([] {
        std::this_thread::sleep_for(50ms);
        requestTermination();
    });
    // Starts false, so that true can only come from the wait.
    bool terminated = false;
    EXPECT_EQ(waitForEventsOrTermination(&watch, 1, 30s, terminated), 0);
    requester.join();
    EXPECT_TRUE(terminated);
    // The request still stands after the wait that reported it. This test does not withdraw it, so
    // a test that runs later in the same process may find it pending.
    EXPECT_TRUE(terminationPending());
}

// ---- Files --------------------------------------------------------------------

struct Folder {
    // The process id keeps test programs that run at the same time apart. Tests in one process
    // share the path one after another, so each relies on the destructor before it to have emptied
    // it.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kfetch-host-" + std::to_string(GetCurrentProcessId()));
    Folder() { std::filesystem::create_directories(path); }
    // Close the files first: Windows does not normally delete a file that is still open.
    ~Folder() { std::filesystem::remove_all(path); }
    std::string at(const char* name) const { return (path / name).string(); }
};

TEST(WindowsFiles, CreateOnlyNewFilesAndReadOnlyRegularOnes) {
    Folder folder;
    const std::string file = folder.at("OUT.TXT");
    std::FILE* created = createHostFile(file);
    ASSERT_NE(created, nullptr);
    std::fputs("kept", created);
    std::fclose(created);

    // Cleared first, so that EEXIST cannot be left over from an earlier call.
    errno = 0;
    EXPECT_EQ(createHostFile(file), nullptr);
    EXPECT_EQ(errno, EEXIST);
    // Windows takes nul as a device in any folder, so a plain open would succeed without making a
    // file.
    EXPECT_EQ(createHostFile(folder.at("nul")), nullptr);

    // Made as OUT.TXT and opened as out.txt: the lookup ignores case.
    std::FILE* read = openHostFileForReading(folder.at("out.txt"));
    ASSERT_NE(read, nullptr);
    char text[8] = {};
    // Eight bytes are asked for and four come. The zeros left in text end the string for the
    // comparison below.
    EXPECT_EQ(std::fread(text, 1, sizeof text, read), 4u);
    std::fclose(read);
    EXPECT_STREQ(text, "kept");

    struct Refused {
        std::string path;
        int error;
    };
    // A folder and device names, even one with an extension (COM1.txt), are refused with EACCES;
    // only a name that is not there gives ENOENT.
    for (const Refused& refused : {Refused{folder.path.string(), EACCES}, Refused{folder.at("CON"), EACCES},
                                   Refused{folder.at("COM1.txt"), EACCES}, Refused{folder.at("none"), ENOENT}}) {
        SCOPED_TRACE(refused.path);
        errno = 0;
        EXPECT_EQ(openHostFileForReading(refused.path), nullptr);
        EXPECT_EQ(errno, refused.error);
    }
}

TEST(WindowsFiles, LookUpEntriesWithoutOpeningThem) {
    Folder folder;
    std::fclose(createHostFile(folder.at("Khelp.txt")));
    EXPECT_TRUE(hostEntryExists(folder.at("KHELP.TXT")));
    EXPECT_FALSE(hostEntryExists(folder.at("other.txt")));
    // The answer is the spelling on disk, not the one asked for.
    EXPECT_EQ(matchHostName(folder.path.string(), "khelp.TXT"), "Khelp.txt");
    EXPECT_EQ(matchHostName(folder.path.string(), "Khelp.txt"), "Khelp.txt");
    // The pattern would fit Khelp.txt, but it is taken as a literal name and finds nothing.
    EXPECT_EQ(matchHostName(folder.path.string(), "*.txt"), "");
    EXPECT_TRUE(isHostFolder(folder.path.string()));
    EXPECT_FALSE(isHostFolder(folder.at("Khelp.txt")));
    EXPECT_TRUE(removeHostFile(folder.at("Khelp.txt")));
    EXPECT_FALSE(hostEntryExists(folder.at("Khelp.txt")));
    // The file is gone already: removing what is not there counts as success.
    EXPECT_TRUE(removeHostFile(folder.at("Khelp.txt")));
}

TEST(WindowsFiles, TheCreationProbeLeavesNothingBehind) {
    Folder folder;
    // A name the probe would try first, taken already: left as it is.
    const std::string taken = folder.at(("~kfetch-" + std::to_string(GetCurrentProcessId()) + "-0.tmp").c_str());
    std::FILE* created = createHostFile(taken);
    ASSERT_NE(created, nullptr);
    std::fputs("someone's", created);
    std::fclose(created);

    EXPECT_TRUE(mayCreateInHostFolder(folder.path.string()));
    // A closing backslash on the folder must make no difference.
    EXPECT_TRUE(mayCreateInHostFolder(folder.path.string() + "\\"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path))
        names.push_back(entry.path().filename().string());
    // Exactly the file made above may be left: a probe file that stayed would add a name, and a
    // probe that removed the taken one would leave none.
    EXPECT_EQ(names, std::vector<std::string>{std::filesystem::path(taken).filename().string()});
    EXPECT_TRUE(removeHostFile(taken));

    EXPECT_FALSE(mayCreateInHostFolder(folder.at("none")));
    std::fclose(createHostFile(folder.at("file")));
    // A path that exists but is a file is no folder to create in.
    EXPECT_FALSE(mayCreateInHostFolder(folder.at("file")));
}

}  // namespace
}  // namespace platform
