/*
 * Checks how an 80 by 25 text screen of code page 437 cells becomes what a Windows console shows.
 * consoleCell translates single cells, and changedRows compares the screen with a copy of what was
 * last shown. Rows that blink can instead be written by terminalRow as text with escape sequences.
 * consoleCursor and usedRows derive the cursor and the number of rows in use from the same screen.
 */
#include "platform/windows/console_cells.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Cell;
using platform::ConsoleCell;
using platform::TextScreen;

// Bit 7 of a DOS attribute means blinking, but in a console attribute it means a bright
// background, so it is dropped: 0x8C becomes 0x0C and 0xF1 becomes 0x71. Character 0 turns into a
// space.
TEST(WindowsConsoleCells, GlyphsAndAttributes) {
    struct Case {
        Cell cell;
        ConsoleCell console;
    };
    const Case cases[] = {
        {{'A', 0x07}, {u'A', 0x07}},       {{0x00, 0x07}, {u' ', 0x07}},
        {{0x01, 0x0A}, {u'\u263A', 0x0A}},  // smiley, light green
        {{0xC9, 0x1F}, {u'\u2554', 0x1F}},  // box corner, bright white on blue
        {{0x84, 0x70}, {u'\u00E4', 0x70}},  // black on grey
        {{0x7F, 0x4E}, {u'\u2302', 0x4E}},  // house, yellow on red
        {{'*', 0x8C}, {u'*', 0x0C}},        // blinking light red: shown steady, not on a bright background
        {{0xDB, 0xF1}, {u'\u2588', 0x71}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.cell.ch});
        EXPECT_EQ(platform::consoleCell(c.cell), c.console);
    }
}

// Screen rows count from 1 and the bits of the result from 0, so changes in rows 1, 13 and 25 set
// bits 0, 12 and 24. A changed attribute counts as much as a changed character.
TEST(WindowsConsoleCells, ChangedRowsOnly) {
    TextScreen screen;
    std::array<Cell, platform::screenColumns* platform::screenRows> shown = screen.cells;
    EXPECT_TRUE(platform::changedRows(shown, screen).none());
    screen.at(80, 1).ch = 'x';
    screen.at(1, 13).attr = 0x1F;
    screen.at(40, 25).ch = 0xB3;
    const auto rows = platform::changedRows(shown, screen);
    EXPECT_EQ(rows.count(), 3u);
    EXPECT_TRUE(rows.test(0));
    EXPECT_TRUE(rows.test(12));
    EXPECT_TRUE(rows.test(24));
    shown = screen.cells;
    EXPECT_TRUE(platform::changedRows(shown, screen).none());
}

TEST(WindowsConsoleCells, BlinkingRowAsTerminalText) {
    TextScreen screen;
    EXPECT_FALSE(platform::rowBlinks(screen, 3));
    screen.at(1, 3) = Cell{'O', 0x8C};  // blinking light red on black
    screen.at(2, 3) = Cell{'K', 0x8C};
    screen.at(3, 3) = Cell{0xC4, 0x1E};  // yellow on blue
    EXPECT_TRUE(platform::rowBlinks(screen, 3));
    EXPECT_FALSE(platform::rowBlinks(screen, 4));

    // The last two arguments shift the place on the terminal, first the column, then the row: row
    // 3 moved by 10 starts at 13;1.
    const std::u16string row = platform::terminalRow(screen, 3, 0, 10);
    std::u16string expected = u"\x1b[13;1H\x1b[0;91;40;5mOK\x1b[0;93;44m\u2500\x1b[0;37;40m";
    // Three cells were set, so 77 blanks fill the row to 80. They share one colour sequence, as do
    // the two blinking letters.
    expected += std::u16string(77, u' ');
    expected += u"\x1b[0m";
    EXPECT_EQ(row, expected);
}

// DOS has blue in bit 0 and red in bit 2, the terminal the other way round. For colour 1 the
// background is 6, and the expected text is 34;43. The background stays below 8, so no blink code
// gets in.
TEST(WindowsConsoleCells, TerminalColoursInTerminalOrder) {
    // DOS colour n in the foreground, DOS colour 7 - n in the background.
    const int terminalForeground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
    for (int fg = 0; fg < 16; ++fg) {
        SCOPED_TRACE(fg);
        TextScreen screen;
        for (int column = 1; column <= platform::screenColumns; ++column)
            screen.at(column, 1) = Cell{'x', static_cast<std::uint8_t>(((7 - (fg & 7)) << 4) | fg)};
        const std::u16string row = platform::terminalRow(screen, 1, 4, 0);
        const std::u16string intro = u"\x1b[1;5H\x1b[0;";
        ASSERT_EQ(row.substr(0, intro.size()), intro);
        std::string colours;
        for (std::size_t i = intro.size(); i < row.size() && row[i] != u'm'; ++i)
            colours += static_cast<char>(row[i]);
        EXPECT_EQ(colours, std::to_string(terminalForeground[fg]) + ";" +
                               std::to_string(40 + terminalForeground[7 - (fg & 7)] - 30));
    }
}

TEST(WindowsConsoleCells, CursorFromShapeAndPlace) {
    struct Case {
        std::uint16_t shape;
        int column, row;
        platform::ConsoleCursor cursor;
    };
    const Case cases[] = {
        {0x0607, 1, 1, {true, 25}},     // underline
        {0x0007, 80, 25, {true, 100}},  // block
        {0x0407, 10, 5, {true, 50}},    // half block
        {0x0707, 10, 5, {true, 12}},    // one line
        {0x060F, 10, 5, {true, 25}},    // end past the cell
        {0x0602, 10, 5, {true, 25}},    // start after end: to the cell's foot
        {0x2607, 10, 5, {false, 25}},   // hidden
        {0x0607, 81, 5, {false, 25}},   // off the screen
        {0x0607, 10, 26, {false, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        TextScreen screen;
        screen.cursorShape = c.shape;
        screen.cursorColumn = c.column;
        screen.cursorRow = c.row;
        EXPECT_EQ(platform::consoleCursor(screen), c.cursor);
    }
}

// The result is the number of the last row with something visible in it, so empty rows above it
// count too, and 0 means a blank screen.
TEST(WindowsConsoleCells, UsedRows) {
    TextScreen screen;
    EXPECT_EQ(platform::usedRows(screen), 0);
    screen.at(5, 3).ch = 'a';
    EXPECT_EQ(platform::usedRows(screen), 3);
    screen.at(80, 24).ch = 0x00;  // shown as a blank
    EXPECT_EQ(platform::usedRows(screen), 3);
    screen.at(80, 24).ch = 0xB0;
    EXPECT_EQ(platform::usedRows(screen), 24);
}

}  // namespace
