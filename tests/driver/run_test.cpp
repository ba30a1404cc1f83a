// Start-up of the run up to the connect line, and the single exit routine.
#include "driver/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/message_viewer.h"
#include "console/screen_routines.h"
#include "driver/message_fixture.h"
#include "driver/run_settings.h"
#include "platform/screen/console.h"
#include "platform/files/dos_files.h"
#include "platform/process/startup.h"
#include "support/fake_platform.h"

namespace {

using fake::Event;
using fake::in;
using fake::out;
using platform::Cell;
using platform::screen;

constexpr Cell blank{' ', 0x07};

// The string is copied out because the trimmed row may point into the local buffer, which ends
// with this call.
std::string rowText(int row) {
    std::array<char, platform::screenColumns> buffer{};
    return std::string(platform::trimmedRow(screen(), row, buffer));
}

// The size test comes first because the subtraction in compare would wrap round for a text shorter
// than the tail.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- start-up -------------------------------------------------------------------

struct StartUp : ::testing::Test {
    fake::FakePlatform fake;
    // The printer-port control registers read back what was written last.
    std::map<std::uint16_t, std::uint8_t> registers{{0x37A, 0xFF}, {0x27A, 0x21}, {0x3BE, 0xE1}};

    void SetUp() override {
        // Addresses outside the map read as 0xFF. The three control registers must answer with the
        // last value written, because the reset changes them in two read-and-write passes and the
        // second starts from the result of the first: 0xFF becomes 0xFE, then 0xDE.
        fake.readDevice = [this](std::uint16_t address) -> std::uint8_t {
            const auto it = registers.find(address);
            return it == registers.end() ? 0xFF : it->second;
        };
        fake.writeDevice = [this](std::uint16_t address, std::uint8_t value) { registers[address] = value; };
    }

    int run(std::string tail) {
        // The command tail has to be set before the run starts, since runProgram takes no
        // arguments.
        platform::setCommandTail(std::move(tail));
        return fake::runToEnd(kfetch::runProgram);
    }
};

// Strobe released on all three control registers, then the data lines driven.
const std::vector<fake::PortAccess> printerPortReset{
    in(0x37A, 0xFF), out(0x37A, 0xFE), in(0x27A, 0x21), out(0x27A, 0x20), in(0x3BE, 0xE1), out(0x3BE, 0xE0),
    in(0x37A, 0xFE), out(0x37A, 0xDE), in(0x27A, 0x20), out(0x27A, 0x00), in(0x3BE, 0xE0), out(0x3BE, 0xC0),
};

TEST_F(StartUp, MissingMessageFileEndsWithItsOwnLineAndNoBanner) {
    // The alarm is sounded once beforehand to record its events, so the test does not depend on
    // its tones. The run must then give exactly these events followed by the 2000 ms wait.
    kfetch::soundAlarm();
    std::vector<Event> expectedEvents = fake.events;
    expectedEvents.push_back({Event::delay, 2000});
    // Without this the recorded alarm would stand in front of the run's own events and the
    // comparison below would fail.
    fake.events.clear();

    EXPECT_EQ(run("/?"), 1);
    EXPECT_EQ(fake.log, "\nC:\\Korvo\\Khelp.txt not found !\n");
    EXPECT_EQ(fake.events, expectedEvents);
    EXPECT_EQ(fake.ports, printerPortReset);
    EXPECT_EQ(screen().cursorShape, 0x0607);
    EXPECT_FALSE(platform::breakKeyEnabled());
}

TEST_F(StartUp, NoParameterShowsUsageAndLeavesTheBoxAlone) {
    drivertest::writeMessageFixture(fake);
    fake.typeKeys("\x03");  // Ctrl-C is an ordinary key once the break key is off
    EXPECT_EQ(run(""), 1);
    EXPECT_TRUE(drivertest::shown(fake.log, 3)) << fake.log;
    EXPECT_TRUE(endsWith(fake.log, "\n\n" + std::string(kfetch::closingBanner))) << fake.log;
    // Equality with the whole list shows that nothing but the start-up reset reached the ports, so
    // no box was selected or released.
    EXPECT_EQ(fake.ports, printerPortReset);
    EXPECT_EQ(kfetch::messageFilePath(), "c:\\Korvo\\Khelp.txt");
    EXPECT_EQ(fake.keysLeft(), 0u);
    EXPECT_EQ(fake.delays().back(), 2000u);
}

TEST_F(StartUp, ConnectLineStandsAtColumn2Row2WhenTheMachineIsCalled) {
    drivertest::writeMessageFixture(fake);
    std::optional<platform::TextScreen> atWakeUp;  // the screen when the first wake-up byte goes out
    // This replaces the write handler from SetUp, so written values no longer reach the register
    // map. Only the first 0x01 sent to 0x3F8 takes the copy, because later output would change the
    // screen.
    fake.writeDevice = [&](std::uint16_t address, std::uint8_t value) {
        if (address == 0x3F8 && value == 0x01 && !atWakeUp)
            atWakeUp = screen();
    };
    // The machine never answers: a key cancels the wait, a second one ends message 30.
    fake.typeKeyAfterPolls(' ', 3);
    fake.typeKeyAfterPolls(' ', 3);
    EXPECT_EQ(run("OUT.TXT COM1:"), 1);
    EXPECT_TRUE(drivertest::shown(fake.log, 30)) << fake.log;
    ASSERT_TRUE(atWakeUp);

    const platform::TextScreen& s = *atWakeUp;
    const std::string connect =
        "Kapcsol\xA2"
        "d\xA0s a k\x94t\x94g\x82phez ";
    // The column sums below rest on this length: 25 characters from column 2 end at column 26,
    // four '>' fill columns 27 to 30, and the cursor is left at 31.
    ASSERT_EQ(connect.size(), 25u);
    for (int row = 1; row <= platform::screenRows; ++row) {
        for (int column = 1; column <= platform::screenColumns; ++column) {
            Cell expected = blank;
            if (row == 2 && column >= 2 && column <= 26)
                expected = {static_cast<std::uint8_t>(connect[column - 2]), 0x07};
            else if (row == 2 && column >= 27 && column <= 30)
                expected = {'>', 0x8A};
            // ASSERT stops at the first wrong cell, which keeps a shifted line from giving up to
            // 2000 failures.
            ASSERT_EQ(s.at(column, row), expected) << "column " << column << " row " << row;
        }
    }
    EXPECT_EQ(s.attr, 0x07);
    EXPECT_EQ(s.cursorColumn, 31);
    EXPECT_EQ(s.cursorRow, 2);
    // The window starts at column 2, row 2, so its first cell is where the connect line begins.
    // The cursor values above are positions on the whole screen.
    EXPECT_EQ((std::array{s.left, s.top, s.right, s.bottom}), (std::array{2, 2, 79, 23}));
    EXPECT_EQ(s.cursorShape, kfetch::hiddenCursorShape);
}

// ---- the exit ---------------------------------------------------------------------

struct Exit {
    const char* selectorOption;
    std::uint16_t dataPort;
    bool skipSelectorRelease;
    bool released;
};
void PrintTo(const Exit& c, std::ostream* os) { *os << '"' << c.selectorOption << '"'; }

class AbortRun : public ::testing::TestWithParam<Exit> {};

TEST_P(AbortRun, ReleasesClearsEmptiesTheKeyboardWaitsAndEndsWith1) {
    const Exit& c = GetParam();
    fake::FakePlatform fake;
    kfetch::settings = kfetch::RunSettings{};
    kfetch::settings.selectorOption = c.selectorOption;
    kfetch::settings.lptDataPort = c.dataPort;
    // Status and control follow the data port, as 0x379 and 0x37A follow 0x378. A data port of 0
    // keeps all three at 0, where plain addition would give ports 1 and 2.
    kfetch::settings.lptStatusPort = c.dataPort ? c.dataPort + 1 : 0;
    kfetch::settings.lptControlPort = c.dataPort ? c.dataPort + 2 : 0;
    kfetch::settings.skipSelectorRelease = c.skipSelectorRelease;
    kfetch::settings.settleDelayMs = 200;

    // Text in the work window in another colour, a hidden cursor, an I/O
    // error left pending, keys typed during the run and one that arrives
    // only after the first emptying of the keyboard.
    platform::setWindow(2, 2, 79, 23);
    // Colour 10 plus 128 for blinking gives an attribute other than 0x07, so a screen cleared
    // before the colour is reset would show in the attribute checks.
    platform::setTextColor(10 + 128);
    // The window is 78 columns wide, so 500 characters fill more than six rows of it, and row 3
    // holds old text that the exit has to remove.
    platform::writeText(std::string(500, 'x'));
    kfetch::hideCursor();
    platform::setIoError(101);
    fake.typeKeys("ab");
    fake.typeKeyAfterPolls('c', 2);

    EXPECT_EQ(fake::runToEnd(kfetch::abortRun), 1);

    // Only the first access is checked here, the 0x10 on the data lines that starts the release.
    // When no release is due, the port list must stay empty.
    if (c.released) {
        ASSERT_FALSE(fake.ports.empty());
        EXPECT_EQ(fake.ports.front(), out(c.dataPort, 0x10));
    } else {
        EXPECT_TRUE(fake.ports.empty());
    }
    EXPECT_EQ((std::array{screen().left, screen().top, screen().right, screen().bottom}), (std::array{1, 1, 80, 25}));
    EXPECT_EQ(screen().attr, 0x07);
    // After the clearing the cursor is at row 1, and the two line ends before the banner bring it
    // to row 3. The other rows must be empty.
    for (int row = 1; row <= platform::screenRows; ++row)
        EXPECT_EQ(rowText(row), row == 3 ? std::string(kfetch::closingBanner) : "") << "row " << row;
    EXPECT_TRUE(
        std::all_of(screen().cells.begin(), screen().cells.end(), [](const Cell& cell) { return cell.attr == 0x07; }));
    EXPECT_TRUE(endsWith(fake.log, "\n\n" + std::string(kfetch::closingBanner)));
    EXPECT_FALSE(platform::ioErrorPending());
    EXPECT_EQ(fake.keysLeft(), 0u);
    // The list of later keys is empty only if the exit went on polling until 'c' arrived. Emptying
    // the keyboard just once would leave it behind.
    EXPECT_TRUE(fake.laterKeys.empty());
    ASSERT_FALSE(fake.events.empty());
    EXPECT_EQ(fake.events.back(), (Event{Event::delay, 2000}));
    EXPECT_EQ(screen().cursorShape, kfetch::hiddenCursorShape);
}

// The rows cover the three ways through the exit: a selected box that is released, one whose
// release is switched off by the setting, and a run without any box.
INSTANTIATE_TEST_SUITE_P(Table, AbortRun,
                         ::testing::Values(Exit{"/1", 0x378, false, true}, Exit{"/2", 0x278, true, false},
                                           Exit{"", 0, false, false}));

TEST(AbortRunRelease, ReleaseThatFailsAtTheExitIsTriedOnce) {
    fake::FakePlatform fake;
    drivertest::writeMessageFixture(fake);
    kfetch::bindMessageFile(kfetch::messageFileName);
    kfetch::settings = kfetch::RunSettings{};
    kfetch::settings.selectorOption = "/1";
    kfetch::settings.lptDataPort = 0x378;
    kfetch::settings.lptStatusPort = 0x379;
    kfetch::settings.lptControlPort = 0x37A;
    kfetch::settings.settleDelayMs = 200;
    // The status port reads 0x00 whatever is written to the data lines, so the release can never
    // be confirmed.
    fake.readDevice = [](std::uint16_t address) -> std::uint8_t { return address == 0x379 ? 0x00 : 0xFF; };
    // A second attempt would fail the same way, and so on: end it at once.
    int releases = 0;
    fake.writeDevice = [&](std::uint16_t address, std::uint8_t value) {
        // The count goes up only when address and value both match, because && stops early. The
        // exception ends the run with -1, so a repeated release fails the status check instead of
        // looping.
        if (address == 0x378 && value == 0x10 && ++releases > 1)
            throw fake::ProcessEnded{-1};
    };
    fake.typeKeys(" ");

    EXPECT_EQ(fake::runToEnd(kfetch::abortRun), 1);
    EXPECT_TRUE(drivertest::shown(fake.log, 38)) << fake.log;
    EXPECT_EQ(drivertest::messagesShown(fake.log), 1);
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(endsWith(fake.log, "\n\n" + std::string(kfetch::closingBanner)));
    // First and last position agree only when the banner occurs once. The check before this one
    // rules out that both are "not found".
    EXPECT_EQ(fake.log.find(kfetch::closingBanner), fake.log.rfind(kfetch::closingBanner));
}

}  // namespace
