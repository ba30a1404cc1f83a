// The watch on the line over the port seam, on the test platform's virtual
// clock: the row's pace, the settings, the trace file's writes and the
// lines of the end of the run.
#include "platform/watch/line_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/host_process.h"
#include "platform/ports/ports.h"
#include "platform/process/process.h"
#include "support/fake_platform.h"
#include "support/host_environment.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t com1Status = 0x3FD;
constexpr std::uint16_t com1Data = 0x3F8;

// Reads the trace as it stands on disk at this moment, in binary so that line ends are compared
// unchanged. A file that cannot be opened gives an empty string.
std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The set-up of COM1 at 9600 7O1, then status reads of an empty line for `span`.
void setUpAndWait(fake::FakePlatform& f, std::chrono::milliseconds span) {
    // The latch is opened first so that the next two writes go into the divisor (000C, which is
    // 12, for 9600 bit/s); the fourth write closes it and sets the frame.
    platform::writePort(0x3FB, 0x80);
    platform::writePort(0x3F8, 0x0C);
    platform::writePort(0x3F9, 0x00);
    platform::writePort(0x3FB, 0x0A);
    f.readDevice = [](std::uint16_t) { return std::uint8_t{0x60}; };
    const auto until = f.now + span;
    // The loop waits on the virtual clock, so it ends only because the port reads themselves move
    // f.now on.
    while (f.now < until)
        platform::readPort(com1Status);
}

// Rows at least 250 ms apart allow one at the start and 12 more in 3 s, which makes the upper
// bound 13; the lower bound of 10 leaves room for rows that come a little late.
TEST(LineWatch, RowAtMostFourTimesASecondWithTheLineAsSet) {
    fake::FakePlatform f;
    platform::startLineWatch({true, ""});
    setUpAndWait(f, 3s);
    ASSERT_GE(f.statusShown.size(), 10u);
    EXPECT_LE(f.statusShown.size(), 13u);
    for (std::size_t i = 1; i < f.statusShown.size(); ++i)
        EXPECT_GE(f.statusShown[i].at - f.statusShown[i - 1].at, 250ms) << i;
    // Just the start of the row is compared, since the seconds of waiting depend on when the last
    // row was shown.
    EXPECT_EQ(f.statusShown.back().text.rfind("COM1: 9600 7O1 | waiting for the machine ", 0), 0u)
        << f.statusShown.back().text;
    EXPECT_FALSE(f.statusShown.back().final);
}

TEST(LineWatch, NoRowWhenOffOrOnPlainLines) {
    struct Case {
        bool plain;
        bool status;
    } cases[] = {{false, false}, {true, true}, {true, false}};
    for (const Case& c : cases) {
        fake::FakePlatform f;
        f.plainDisplay = c.plain;
        platform::startLineWatch({c.status, ""});
        setUpAndWait(f, 1s);
        EXPECT_TRUE(f.statusShown.empty()) << c.plain << c.status;
        // On plain lines with the status on, the view must still be kept up, because the summary
        // line at the end needs it. With the status off nothing is asked of it here.
        EXPECT_TRUE(platform::watchedLine().polled || !c.status);
    }
}

// With the status on, the run ends with one of the two: the final row, or the summary on standard
// error when the display is plain. With it off there is neither.
TEST(LineWatch, EndOfRunLeavesTheFinalRowOrTheSummaryLine) {
    struct Case {
        bool plain;
        bool status;
        bool row;
        bool summary;
    } cases[] = {{false, true, true, false},
                 {true, true, false, true},
                 {true, false, false, false},
                 {false, false, false, false}};
    for (const Case& c : cases) {
        fake::FakePlatform f;
        f.plainDisplay = c.plain;
        platform::startLineWatch({c.status, ""});
        setUpAndWait(f, 500ms);
        // From here one status read shows a byte with a parity error and one data read takes it,
        // which gives the 1 byte and 1 parity of the expected texts.
        f.readDevice = [](std::uint16_t address) { return std::uint8_t{address == com1Status ? 0x65 : 0x2A}; };
        platform::readPort(com1Status);
        platform::readPort(com1Data);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fake::runToEnd([] { platform::endProcess(0); }), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        // The emptiness test has to come first, since back() on an empty vector is undefined.
        const bool finalRow = !f.statusShown.empty() && f.statusShown.back().final;
        EXPECT_EQ(finalRow, c.row) << c.plain << c.status;
        if (finalRow)
            EXPECT_NE(f.statusShown.back().text.find("| end: 1 byte from the line, run 0.5 s | line errors: 1 parity"),
                      std::string::npos)
                << f.statusShown.back().text;
        EXPECT_EQ(err == "kfetch: COM1: 9600 7O1: 1 byte received in 0.5 s, line errors: 1 parity\n", c.summary) << err;
        if (!c.summary)
            EXPECT_EQ(err, "");
    }
}

// An empty value counts as on. A word such as "yes" ends the run with badSettingError, so that
// call has to be made inside runToEnd.
TEST(LineWatch, StatusSettingIsOnOrOff) {
    struct Case {
        const char* value;
        bool status;
    } cases[] = {{"", true}, {"on", true}, {"off", false}};
    for (const Case& c : cases) {
        fake::FakePlatform f;
        fake::setEnvironment("KFETCH_STATUS", c.value);
        EXPECT_EQ(platform::lineWatchSettingsFromEnvironment().status, c.status) << c.value;
    }
    fake::FakePlatform f;
    fake::setEnvironment("KFETCH_STATUS", "yes");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fake::runToEnd([] { platform::lineWatchSettingsFromEnvironment(); }), platform::badSettingError);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("KFETCH_STATUS=yes: not one of on, off"), std::string::npos);
    fake::clearEnvironment("KFETCH_STATUS");
}

// Follows the file through three stages: the start line is there at once, later lines wait in the
// buffer until a second has passed, and the end of the run writes out the rest.
TEST(LineWatch, TraceWrittenEachSecondAndAtTheEnd) {
    fake::FakePlatform f;
    const auto path = f.driveC / "trace.txt";
    platform::startLineWatch({false, path.string()});
    EXPECT_EQ(contents(path).rfind("0.000000 host trace started ", 0), 0u) << contents(path);
    // Written before the set-up opens the latch, so 3F8 is still COM1.THR here; the set-up's own
    // write to that address is traced as COM1.DLL.
    platform::writePort(com1Data, 0x01);
    platform::noteHostEvent("COM1 opened /dev/pts/9");
    // Not yet a second: the lines wait in the buffer.
    EXPECT_EQ(contents(path).find("COM1.THR"), std::string::npos);
    setUpAndWait(f, 1100ms);
    const std::string second = contents(path);
    EXPECT_NE(second.find(" out 03F8 01 COM1.THR\n"), std::string::npos) << second;
    EXPECT_NE(second.find(" host COM1 opened /dev/pts/9\n"), std::string::npos) << second;
    EXPECT_NE(second.find(" out 03F8 0C COM1.DLL\n"), std::string::npos) << second;
    // The open run of status reads comes at the end, counted.
    EXPECT_EQ(second.find("COM1.LSR"), std::string::npos) << second;
    // Of the accesses in f.ports five are writes, the 01 above and the four of the set-up, and the
    // others are identical status reads. They must come out as a single run with this count, so
    // writing the file after a second may not split the run.
    const std::size_t reads = f.ports.size() - 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fake::runToEnd([] { platform::runtimeError(204); }), 204);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::string end = contents(path);
    EXPECT_NE(end.find(" in 03FD 60 COM1.LSR x" + std::to_string(reads) + "\n"), std::string::npos) << end;
    EXPECT_NE(end.find(" host run ends, exit status 204\n"), std::string::npos) << end;
    EXPECT_EQ(end.substr(end.size() - 1), "\n");
}

TEST(LineWatch, DeviceFailureAndTerminationAreHostEvents) {
    struct Case {
        // A plain function pointer, so the lambdas below cannot capture anything.
        void (*end)();
        int status;
        const char* event;
    } cases[] = {
        {[] { platform::deviceFailure("/dev/pts/9: the serial device has gone away", 162); }, 162,
         " host /dev/pts/9: the serial device has gone away\n"},
        {[] {
             platform::requestTermination();
             // The port read after the request gives the run a point at which to notice it and
             // end.
             platform::readPort(com1Status);
         },
         1, " host termination requested: the run ends\n"},
    };
    for (const Case& c : cases) {
        fake::FakePlatform f;
        const auto path = f.driveC / "trace.txt";
        platform::startLineWatch({false, path.string()});
        testing::internal::CaptureStderr();
        EXPECT_EQ(fake::runToEnd(c.end), c.status);
        testing::internal::GetCapturedStderr();
        // The event, then the end of the run as the last line.
        std::vector<std::string> lines;
        std::stringstream text(contents(path));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        // The start line, the event and the closing line make three. Stopping here on fewer also
        // keeps the index size() - 2 below in range.
        ASSERT_GE(lines.size(), 3u);
        // getline drops the line end, so it is put back before the comparison with the event.
        EXPECT_TRUE((lines[lines.size() - 2] + "\n").ends_with(c.event)) << lines[lines.size() - 2];
        EXPECT_TRUE(lines.back().ends_with(" host run ends, exit status " + std::to_string(c.status))) << lines.back();
    }
}

// The two paths fail at different points: the first cannot be opened because its directory does
// not exist, while /dev/full can be opened and refuses the data when it is written.
TEST(LineWatch, TraceThatCannotBeWrittenIsOneLineAtTheEnd) {
    struct Case {
        const char* path;
        const char* reason;
    } cases[] = {{"/nonexistent-kfetch-test/trace.txt", "No such file or directory"},
                 {"/dev/full", "No space left on device"}};
    for (const Case& c : cases) {
        if (std::string_view(c.path) == "/dev/full" && !std::filesystem::exists(c.path))
            continue;
        fake::FakePlatform f;
        platform::startLineWatch({false, c.path});
        // Two seconds take the run past the once-a-second write, so a failing write is met while
        // the run still has work to do.
        setUpAndWait(f, 2s);
        platform::writePort(com1Data, 0x41);  // the run goes on
        EXPECT_EQ(f.ports.back().value, 0x41);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fake::runToEnd([] { platform::endProcess(1); }), 1);
        // The whole of standard error is compared, so a separate message for each failed write
        // would not pass.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("kfetch: trace ") + c.path +
                                                              " could not be written (" + c.reason +
                                                              "); the run went on without it\n");
    }
}

// startLineWatch is not called here, so port accesses alone must leave the view unpolled; that
// also needs no watch from an earlier test to be still on.
TEST(LineWatch, OffCostsNoTraceAndNoRow) {
    fake::FakePlatform f;
    setUpAndWait(f, 1s);
    EXPECT_TRUE(f.statusShown.empty());
    EXPECT_EQ(platform::watchedLine().polled, false);
}

}  // namespace
