/*
 * Checks the windows, the scrolling, the two tunes and the cursor shape that the screen routines
 * produce on a fake platform. Each test builds its FakePlatform before it calls a routine, then
 * reads back the shared screen state or the recorded events. The window tests first fill the
 * screen with a character and an attribute that the routines do not use, so a cell that was
 * cleared differs from one left alone.
 */
#include "console/screen_routines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/screen/console.h"
#include "support/fake_platform.h"

namespace {

using fake::Event;
using platform::Cell;
using platform::screen;

// Fills the whole screen with 'x' in the attribute 0x8A and leaves the
// console in that attribute.
void fillScreen() {
    platform::setWindow(1, 1, 80, 25);
    // 10 + 128 over background 0 gives the attribute 0x8A; 128 is the blink bit.
    platform::setTextColor(10 + 128);
    platform::setTextBackground(0);
    for (int row = 1; row <= 24; ++row)
        platform::writeText(std::string(80, 'x'));
    // The last row gets 79 characters, because writing the 80th cell would scroll the screen.
    platform::writeText(std::string(79, 'x'));
}

TEST(ScreenRoutines, OpenWorkWindowClearsColumns2To79OfRows2To23) {
    fake::FakePlatform fake;
    fillScreen();
    kfetch::openWorkWindow();
    EXPECT_EQ(screen().left, 2);
    EXPECT_EQ(screen().top, 2);
    EXPECT_EQ(screen().right, 79);
    EXPECT_EQ(screen().bottom, 23);
    EXPECT_EQ(screen().attr, 0x07);
    EXPECT_EQ(screen().cursorColumn, 2);
    EXPECT_EQ(screen().cursorRow, 2);
    // Row 25 is left out, since fillScreen does not write its last cell.
    for (int row = 1; row <= 24; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const bool inside = column >= 2 && column <= 79 && row >= 2 && row <= 23;
            const Cell expected = inside ? Cell{' ', 0x07} : Cell{'x', 0x8A};
            ASSERT_EQ(screen().at(column, row), expected) << "column " << column << " row " << row;
        }
    }
}

TEST(ScreenRoutines, OpenFullScreenClearsEverything) {
    fake::FakePlatform fake;
    fillScreen();
    kfetch::openWorkWindow();
    // Moves the attribute away from 0x07, which openWorkWindow has set; without this the attribute
    // check below would pass even if openFullScreen left it alone.
    platform::setTextBackground(3);
    kfetch::openFullScreen();
    EXPECT_EQ(screen().left, 1);
    EXPECT_EQ(screen().top, 1);
    EXPECT_EQ(screen().right, 80);
    EXPECT_EQ(screen().bottom, 25);
    EXPECT_EQ(screen().attr, 0x07);
    EXPECT_EQ(screen().cursorColumn, 1);
    EXPECT_EQ(screen().cursorRow, 1);
    for (const Cell& cell : screen().cells)
        ASSERT_EQ(cell, (Cell{' ', 0x07}));
}

TEST(ScreenRoutines, LinesPastTheWorkWindowScrollOnlyInsideIt) {
    fake::FakePlatform fake;
    fillScreen();
    kfetch::openWorkWindow();
    for (int line = 1; line <= 23; ++line)
        platform::writeLine("line " + std::to_string(line));
    std::array<char, platform::screenColumns> buffer{};
    // Rows 2-22 show lines 3-23, row 23 is the fresh blank row.
    for (int row = 2; row <= 22; ++row) {
        // The x in columns 1 and 80 is the old filling, which the scrolling must not move; it also
        // keeps the blanks between from being trimmed.
        std::string expected = "xline " + std::to_string(row + 1);
        expected.resize(79, ' ');
        expected += 'x';
        EXPECT_EQ(platform::trimmedRow(screen(), row, buffer), expected) << "row " << row;
    }
    EXPECT_EQ(platform::trimmedRow(screen(), 23, buffer), "x" + std::string(78, ' ') + "x");
    EXPECT_EQ(platform::trimmedRow(screen(), 1, buffer), std::string(80, 'x'));
    EXPECT_EQ(platform::trimmedRow(screen(), 24, buffer), std::string(80, 'x'));
    EXPECT_EQ(screen().cursorColumn, 2);
    EXPECT_EQ(screen().cursorRow, 23);
}

TEST(ScreenRoutines, SoundAlarmIsNineFallingTonesOf20Ms) {
    fake::FakePlatform fake;
    kfetch::soundAlarm();
    std::vector<Event> expected;
    // Each tone is started, held by the delay and stopped before the next starts; the order of the
    // events matters as much as the pitches. Nine delays of 20 ms make 180.
    for (unsigned hz : {2000u, 1800u, 1600u, 1400u, 1200u, 1000u, 800u, 600u, 400u}) {
        expected.push_back({Event::toneStart, hz});
        expected.push_back({Event::delay, 20});
        expected.push_back({Event::toneStop, 0});
    }
    EXPECT_EQ(fake.events, expected);
    EXPECT_EQ(fake.delayTotal(), 180u);
}

TEST(ScreenRoutines, SoundCompletionIsFourRisingTonesOf100Ms) {
    fake::FakePlatform fake;
    kfetch::soundCompletion();
    std::vector<Event> expected;
    for (unsigned hz : {1000u, 1200u, 1400u, 1600u}) {
        expected.push_back({Event::toneStart, hz});
        expected.push_back({Event::delay, 100});
        expected.push_back({Event::toneStop, 0});
    }
    EXPECT_EQ(fake.events, expected);
    EXPECT_EQ(fake.delayTotal(), 400u);
}

TEST(ScreenRoutines, CursorShapeGoesThroughTheBiosWord) {
    fake::FakePlatform fake;
    EXPECT_EQ(kfetch::getCursorShape(), 0x0607);
    // Set through one routine and read back through both the BIOS call and getCursorShape, which
    // must agree.
    kfetch::setCursorShape(0x0D0E);
    EXPECT_EQ(platform::biosReadCursorShape(), 0x0D0E);
    EXPECT_EQ(kfetch::getCursorShape(), 0x0D0E);
}

// However often the cursor is hidden, restoreCursor brings back the shape
// from before the first hideCursor.
TEST(ScreenRoutines, HideHideRestoreGivesTheOriginalShape) {
    // A new platform for each shape, so nothing saved on the screen side carries over from the
    // round before.
    for (std::uint16_t original : {0x0607, 0x0D0E, 0x0007}) {
        fake::FakePlatform fake;
        kfetch::setCursorShape(original);
        kfetch::hideCursor();
        EXPECT_EQ(kfetch::getCursorShape(), kfetch::hiddenCursorShape);
        // The second call finds the cursor hidden already. If it saved that shape, 0x2000 would
        // replace the original and restoreCursor would leave the cursor hidden.
        kfetch::hideCursor();
        EXPECT_EQ(kfetch::getCursorShape(), 0x2000);
        kfetch::restoreCursor();
        EXPECT_EQ(kfetch::getCursorShape(), original) << std::hex << "shape " << original;
    }
}

TEST(ScreenRoutines, HidingAHiddenCursorKeepsTheSavedShape) {
    fake::FakePlatform fake;
    kfetch::setCursorShape(0x0B0C);
    // This pair leaves 0x0B0C as the saved shape, and restoring does not use it up: the second
    // restoreCursor below must still find it.
    kfetch::hideCursor();
    kfetch::restoreCursor();
    // Hidden from elsewhere: hideCursor leaves the shape saved before.
    kfetch::setCursorShape(0x2000);
    kfetch::hideCursor();
    kfetch::restoreCursor();
    EXPECT_EQ(kfetch::getCursorShape(), 0x0B0C);
}

}  // namespace
