// The six positional parameters: what a valid command line fills in, and
// which message a bad one shows before the exit, with or without releasing
// the switch box there.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/message_viewer.h"
#include "driver/message_fixture.h"
#include "driver/run.h"
#include "driver/run_settings.h"
#include "platform/process/startup.h"
#include "support/fake_platform.h"
#include "support/host_entries.h"

namespace {

using kfetch::settings;

// A command tail in a test's name, control characters spelt out.
std::string printable(std::string_view tail) {
    std::string text = "\"";
    for (char c : tail) {
        if (static_cast<unsigned char>(c) < 0x20) {
            constexpr char digits[] = "0123456789ABCDEF";
            text += {'\\', 'x', digits[(c >> 4) & 0xF], digits[c & 0xF]};
        } else {
            text += c;
        }
    }
    return text + "\"";
}

struct CommandLine : ::testing::Test {
    fake::FakePlatform fake;

    void SetUp() override {
        drivertest::writeMessageFixture(fake);
        kfetch::bindMessageFile(kfetch::messageFileName);
    }

    // The settings as start-up leaves them, then the command line read.
    static void startWith(std::string tail) {
        settings = kfetch::RunSettings{};
        settings.skipSelectorRelease = true;
        settings.settleDelayMs = 200;
        platform::setCommandTail(std::move(tail));
    }
    void parse(std::string tail) {
        startWith(std::move(tail));
        fake.typeKeys("!");  // ends the prompt of a message that should not come
        kfetch::parseCommandLine();
    }
};

// ---- accepted command lines ---------------------------------------------------

struct Accepted {
    const char* tail;
    const char* outputPath;
    const char* portName;
    const char* baudText;
    const char* selectorOption;
    const char* machineName;
    std::uint16_t machineCode;
    std::int32_t settleDelayMs;
    std::uint16_t data, status, control;
    bool skipSelectorRelease;
};
void PrintTo(const Accepted& c, std::ostream* os) { *os << printable(c.tail); }

const Accepted acceptedLines[] = {
    {"PROG.TXT COM1:", "C:\\PROG.TXT", "COM1:", "9600", "", "", 0, 200, 0, 0, 0, true},
    {"prog.txt com2: 300", "C:\\prog.txt", "COM2:", "300", "", "", 0, 200, 0, 0, 0, true},
    {"/H cOm3: 600", "C:\\/H", "COM3:", "600", "", "", 0, 200, 0, 0, 0, true},
    {"C:\\X\\P.TXT COM4: 1200", "C:\\C:\\X\\P.TXT", "COM4:", "1200", "", "", 0, 200, 0, 0, 0, true},
    {"A COM1: 2400 /1 m3", "C:\\A", "COM1:", "2400", "/1", "M3", 5, 200, 0x378, 0x379, 0x37A, false},
    {"A COM1: 4800 /2 M1 500", "C:\\A", "COM1:", "4800", "/2", "M1", 7, 500, 0x278, 0x279, 0x27A, false},
    {"A COM1: 9600 /3 M8 $1F4", "C:\\A", "COM1:", "9600", "/3", "M8", 0, 500, 0x3BC, 0x3BD, 0x3BE, false},
    // A malformed delay is no failure.
    {"A COM1: 9600 /1 M2 200ms", "C:\\A", "COM1:", "9600", "/1", "M2", 6, 0, 0x378, 0x379, 0x37A, false},
    // Parameters after the sixth are ignored.
    {"A COM1: 9600 /1 M2 300 M9 /9 x", "C:\\A", "COM1:", "9600", "/1", "M2", 6, 300, 0x378, 0x379, 0x37A, false},
    // Any character 0x00 to 0x20 separates parameters.
    {"\tA\r\nCOM2:\x01\x01"
     "1200 ",
     "C:\\A", "COM2:", "1200", "", "", 0, 200, 0, 0, 0, true},
};

class AcceptedLine : public CommandLine, public ::testing::WithParamInterface<Accepted> {};

TEST_P(AcceptedLine, FillsTheSettings) {
    const Accepted& c = GetParam();
    parse(c.tail);
    EXPECT_EQ(settings.outputPath, c.outputPath);
    EXPECT_EQ(settings.portName, c.portName);
    EXPECT_EQ(settings.baudText, c.baudText);
    EXPECT_EQ(settings.selectorOption, c.selectorOption);
    EXPECT_EQ(settings.machineName, c.machineName);
    EXPECT_EQ(settings.machineCode, c.machineCode);
    EXPECT_EQ(settings.settleDelayMs, c.settleDelayMs);
    EXPECT_EQ(settings.lptDataPort, c.data);
    EXPECT_EQ(settings.lptStatusPort, c.status);
    EXPECT_EQ(settings.lptControlPort, c.control);
    EXPECT_EQ(settings.skipSelectorRelease, c.skipSelectorRelease);
    EXPECT_EQ(drivertest::messagesShown(fake.log), 0) << fake.log;
    EXPECT_TRUE(fake.ports.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, AcceptedLine, ::testing::ValuesIn(acceptedLines));

TEST_F(CommandLine, MachineCodesCountDownFromM1ToM8) {
    for (int number = 1; number <= 8; ++number) {
        parse("A COM1: 9600 /1 M" + std::to_string(number));
        EXPECT_EQ(settings.machineCode, 8 - number) << "M" << number;
    }
}

TEST_F(CommandLine, OutputPathJoinsASubdirectoryWithOneBackslash) {
    std::filesystem::create_directories(fake.driveC / "WORK" / "SUB");
    std::filesystem::current_path(fake.driveC / "WORK" / "SUB");
    parse("OUT.TXT COM1:");
    EXPECT_EQ(settings.outputPath, "C:\\WORK\\SUB\\OUT.TXT");
}

// The output path is the current directory and parameter 1 as they stand;
// it is marked whole only when the directory was known and nothing was cut.
TEST_F(CommandLine, OutputPathIsWholeOnlyWhenNothingWasLost) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        fs::path folder;  // below drive C
        bool removed;     // the current folder is gone
        std::string name;
        std::string outputPath;
        bool whole;
    };
    const Case cases[] = {
        {"a plain name", "WORK", false, "OUT.TXT", "C:\\WORK\\OUT.TXT", true},
        {"a path of 255 characters", "WORK", false, std::string(247, 'x'), "C:\\WORK\\" + std::string(247, 'x'), true},
        {"a path of 256 characters", "WORK", false, std::string(248, 'x'), "C:\\WORK\\" + std::string(247, 'x'), false},
        {"a parameter cut at 255", "WORK", false, std::string(400, 'x'), "C:\\WORK\\" + std::string(247, 'x'), false},
        {"a removed current folder", "WORK/GONE", true, "OUT.TXT", "\\OUT.TXT", false},
        {"a backslash in the current folder", "WORK/A\\B", false, "OUT.TXT", "\\OUT.TXT", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool backslash = c.folder.string().find('\\') != std::string::npos;
        if ((c.removed && !fake::currentFolderCanBeRemoved()) || (backslash && !fake::namesMayHoldBackslash()))
            continue;  // a current folder that this host cannot have
        fs::create_directories(fake.driveC / c.folder);
        fs::current_path(fake.driveC / c.folder);
        if (c.removed)
            fs::remove(fake.driveC / c.folder);
        parse(c.name + " COM1:");
        EXPECT_EQ(settings.outputPath, c.outputPath);
        EXPECT_EQ(settings.outputPathWhole, c.whole);
        EXPECT_EQ(drivertest::messagesShown(fake.log), 0) << fake.log;
        fs::current_path(fake.driveC);
    }
}

struct Split {
    std::string tail;
    std::vector<std::string> parameters;
};

TEST(SplitCommandTail, RunsOfControlCharactersAndBlanksSeparate) {
    const Split cases[] = {
        {"", {}},
        {" \t\r\n", {}},
        // One argument holding a blank, joined with the next one: three parameters.
        {"OUT.TXT COM1: 9600", {"OUT.TXT", "COM1:", "9600"}},
        {std::string("a\0b", 3), {"a", "b"}},
        {"  a \x1F\x20 b  ", {"a", "b"}},
        // Characters above 0x20 belong to the parameter, 0x7F and code page 437 letters too.
        {"\x21\x7F\x82\xFF", {"\x21\x7F\x82\xFF"}},
        {"\"a b\"", {"\"a", "b\""}},
    };
    for (const Split& c : cases)
        EXPECT_EQ(kfetch::splitCommandTail(c.tail), c.parameters) << printable(c.tail);
}

// ---- refused command lines ------------------------------------------------------

struct Refused {
    const char* tail;
    int message;
    std::uint16_t releasedOn;  // data port written 0x10 at the exit, 0: box untouched
};
void PrintTo(const Refused& c, std::ostream* os) { *os << printable(c.tail); }

const Refused refusedLines[] = {
    {"", 3, 0},
    {" \t ", 3, 0},
    {"/?", 3, 0},
    {"/h", 3, 0},
    {"/? COM1: 9600 /1 M1", 3, 0},
    {"/H", 25, 0},  // upper case: a file name, and the port is missing
    {"OUT.TXT COM2", 25, 0},
    {"OUT.TXT COM5:", 25, 0},
    {"OUT.TXT COM1: 19200", 25, 0},
    {"OUT.TXT COM1: 09600", 25, 0},
    {"OUT.TXT COM5: 9600 /2 M1", 25, 0},
    {"OUT.TXT COM1: 300 /4 M1", 39, 0},
    {"OUT.TXT COM1: 300 /1x M1", 39, 0},
    {"OUT.TXT COM1: 300 /1 M9", 40, 0x378},
    {"OUT.TXT COM1: 300 /2", 40, 0x278},
    {"OUT.TXT COM1: 300 /3 M 1", 40, 0x3BC},
    // Only the first bad parameter is reported.
    {"OUT.TXT COM9: 19200 /7 M9", 25, 0},
};

class RefusedLine : public CommandLine, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedLine, ShowsItsMessageAndReleasesTheBoxOnlyAfterAValidOption) {
    const Refused& c = GetParam();
    startWith(c.tail);
    fake.typeKeys(" ");
    EXPECT_EQ(fake::runToEnd(kfetch::parseCommandLine), 1);
    EXPECT_TRUE(drivertest::shown(fake.log, c.message)) << fake.log;
    EXPECT_EQ(drivertest::messagesShown(fake.log), 1) << fake.log;
    EXPECT_NE(fake.log.rfind(kfetch::closingBanner), std::string::npos);
    EXPECT_EQ(fake.keysLeft(), 0u);

    if (c.releasedOn == 0) {
        EXPECT_TRUE(fake.ports.empty()) << fake.ports.size() << " port accesses";
        return;
    }
    ASSERT_FALSE(fake.ports.empty());
    EXPECT_EQ(fake.ports.front(), fake::out(c.releasedOn, 0x10));
    for (const fake::PortAccess& access : fake.ports) {
        EXPECT_GE(access.address, c.releasedOn);
        EXPECT_LE(access.address, c.releasedOn + 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedLine, ::testing::ValuesIn(refusedLines));

}  // namespace
