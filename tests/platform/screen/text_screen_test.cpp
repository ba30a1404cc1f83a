/*
 * Checks the in-memory model of an 80 x 25 text screen: its cells, window, cursor and current
 * attribute. The tests set a window, write or clear through the model's functions, and then read
 * the cells and the cursor back. Many start from a screen filled with marks, so that a change
 * outside the window shows up. Coordinates are counted from 1, with the column before the row, and
 * the cursor is given in screen coordinates, not relative to the window.
 */
#include "platform/screen/text_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Cell;
using platform::TextScreen;

// Every cell of the screen holds its own mark: a letter for its row and the
// attribute 0x1E, so that any cell that was moved or cleared shows.
TextScreen markedScreen() {
    TextScreen s;
    for (int row = 1; row <= platform::screenRows; ++row)
        for (int column = 1; column <= platform::screenColumns; ++column)
            s.at(column, row) = Cell{static_cast<std::uint8_t>('A' + row - 1), 0x1E};
    return s;
}

// Must use the same formula as markedScreen(), since tests compare untouched cells with it. Row 1
// is 'A' and row 25 is 'Y'.
Cell mark(int row) { return Cell{static_cast<std::uint8_t>('A' + row - 1), 0x1E}; }

// Both end columns are included, so columns 2 to 79 give 78 characters. Attributes are left out
// and need checks of their own.
std::string rowText(const TextScreen& s, int row, int from, int to) {
    std::string text;
    for (int column = from; column <= to; ++column)
        text += static_cast<char>(s.at(column, row).ch);
    return text;
}

TEST(TextScreenModel, StartsAsTheWholeScreenInLightGrey) {
    const TextScreen s;
    EXPECT_EQ(s.left, 1);
    EXPECT_EQ(s.top, 1);
    EXPECT_EQ(s.right, 80);
    EXPECT_EQ(s.bottom, 25);
    EXPECT_EQ(s.cursorColumn, 1);
    EXPECT_EQ(s.cursorRow, 1);
    EXPECT_EQ(s.attr, 0x07);
    EXPECT_EQ(s.cursorShape, 0x0607);
    EXPECT_EQ(s.at(80, 25), (Cell{' ', 0x07}));
}

TEST(TextScreenModel, SetWindowPutsTheCursorAtItsTopLeft) {
    TextScreen s;
    // This position lies inside the new window, so a function that merely forced the cursor into
    // the window would leave it here and fail the test.
    s.cursorColumn = 40;
    s.cursorRow = 12;
    platform::screenSetWindow(s, 2, 2, 79, 23);
    EXPECT_EQ(s.left, 2);
    EXPECT_EQ(s.top, 2);
    EXPECT_EQ(s.right, 79);
    EXPECT_EQ(s.bottom, 23);
    EXPECT_EQ(s.cursorColumn, 2);
    EXPECT_EQ(s.cursorRow, 2);
    platform::screenWriteText(s, "x");
    EXPECT_EQ(s.at(2, 2).ch, 'x');
}

TEST(TextScreenModel, ClearWindowFillsOnlyTheWindowInTheCurrentAttribute) {
    TextScreen s = markedScreen();
    platform::screenSetWindow(s, 2, 2, 79, 23);
    s.attr = 0x8A;
    // Moved away from the corner so that the return to the top left after clearing can be seen.
    s.cursorColumn = 30;
    s.cursorRow = 9;
    platform::screenClearWindow(s);
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const bool inside = column >= 2 && column <= 79 && row >= 2 && row <= 23;
            const Cell expected = inside ? Cell{' ', 0x8A} : mark(row);
            // Stops at the first wrong cell, as a faulty clear could otherwise report up to 2000
            // of them.
            ASSERT_EQ(s.at(column, row), expected) << "column " << column << " row " << row;
        }
    }
    EXPECT_EQ(s.cursorColumn, 2);
    EXPECT_EQ(s.cursorRow, 2);
}

TEST(TextScreenModel, WritingWrapsAtTheWindowsRightEdge) {
    TextScreen s = markedScreen();
    platform::screenSetWindow(s, 2, 2, 79, 23);
    s.attr = 0x0F;
    // Columns 2 to 79 hold 78 characters, so the a's fill the row exactly. The "b" must wrap to
    // column 2 of row 3, and "c" leaves the cursor in column 4.
    std::string text(78, 'a');
    text += "bc";
    platform::screenWriteText(s, text);
    EXPECT_EQ(rowText(s, 2, 2, 79), std::string(78, 'a'));
    EXPECT_EQ(rowText(s, 3, 2, 3), "bc");
    EXPECT_EQ(s.at(2, 3).attr, 0x0F);
    // The cells beside the window keep their marks.
    EXPECT_EQ(s.at(1, 2), mark(2));
    EXPECT_EQ(s.at(80, 2), mark(2));
    EXPECT_EQ(s.at(1, 3), mark(3));
    // The cell after the "c" keeps its mark: wrapping moves the cursor but does not blank the rest
    // of the new row.
    EXPECT_EQ(s.at(4, 3), mark(3));
    EXPECT_EQ(s.cursorColumn, 4);
    EXPECT_EQ(s.cursorRow, 3);
}

TEST(TextScreenModel, LineBreakGoesToTheWindowsFirstColumn) {
    TextScreen s;
    platform::screenSetWindow(s, 10, 5, 30, 8);
    platform::screenWriteText(s, "abc");
    platform::screenLineBreak(s);
    // The cursor was in column 13 after "abc"; it returns to the window's left edge at 10, not to
    // column 1.
    EXPECT_EQ(s.cursorColumn, 10);
    EXPECT_EQ(s.cursorRow, 6);
}

// Writing past the last row of the work window scrolls rows 2-23 within
// columns 2-79; columns 1 and 80 and rows 1, 24 and 25 stay as they were.
TEST(TextScreenModel, ScrollingStaysInsideTheWindow) {
    TextScreen s = markedScreen();
    platform::screenSetWindow(s, 2, 2, 79, 23);
    s.attr = 0x07;
    platform::screenClearWindow(s);
    // Lines "00" to "23": 24 lines in a window of 22 rows.
    for (int line = 0; line <= 23; ++line) {
        // Padded to two digits so that each line takes up just columns 2 and 3 and the rest of the
        // row can be checked for blanks.
        const std::string text = (line < 10 ? "0" : "") + std::to_string(line);
        platform::screenWriteText(s, text);
        platform::screenLineBreak(s);
    }
    // Line n sits on row n - 1 after three scrolls (one for each line break
    // at the last row): row 2 shows "03", row 22 shows "23", row 23 is blank.
    for (int row = 2; row <= 22; ++row) {
        const int line = row + 1;
        const std::string text = (line < 10 ? "0" : "") + std::to_string(line);
        EXPECT_EQ(rowText(s, row, 2, 3), text) << "row " << row;
        // Columns 4 to 79 are 76 cells. They would show leftovers if scrolling moved only part of
        // a row.
        EXPECT_EQ(rowText(s, row, 4, 79), std::string(76, ' ')) << "row " << row;
    }
    EXPECT_EQ(rowText(s, 23, 2, 79), std::string(78, ' '));
    EXPECT_EQ(s.at(2, 23).attr, 0x07);
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(s.at(1, row), mark(row)) << "column 1, row " << row;
        EXPECT_EQ(s.at(80, row), mark(row)) << "column 80, row " << row;
    }
    for (int column = 1; column <= 80; ++column) {
        EXPECT_EQ(s.at(column, 1), mark(1)) << "row 1, column " << column;
        EXPECT_EQ(s.at(column, 24), mark(24)) << "row 24, column " << column;
        EXPECT_EQ(s.at(column, 25), mark(25)) << "row 25, column " << column;
    }
    // A line break on the last row scrolls instead of moving down, so the cursor stays in row 23.
    EXPECT_EQ(s.cursorColumn, 2);
    EXPECT_EQ(s.cursorRow, 23);
}

TEST(TextScreenModel, NewBottomRowTakesTheCurrentAttribute) {
    TextScreen s;
    platform::screenSetWindow(s, 1, 1, 80, 2);
    s.attr = 0x8A;
    platform::screenWriteText(s, "one");
    platform::screenLineBreak(s);
    platform::screenWriteText(s, "two");
    // Changed after "two" is written and before the scroll, to tell the two attributes apart: the
    // moved row keeps the 0x8A it was written with, and the fresh bottom row takes 0x70.
    s.attr = 0x70;
    platform::screenLineBreak(s);
    EXPECT_EQ(rowText(s, 1, 1, 3), "two");
    EXPECT_EQ(s.at(1, 1).attr, 0x8A);
    EXPECT_EQ(s.at(1, 2), (Cell{' ', 0x70}));
    // The last column is checked too, since the new attribute must fill the whole width of the
    // window and not just the first cell.
    EXPECT_EQ(s.at(80, 2), (Cell{' ', 0x70}));
    EXPECT_EQ(s.at(1, 3), (Cell{' ', 0x07}));  // below the window
}

TEST(TextScreenModel, EveryByteIsACharacterCell) {
    TextScreen s;
    // The length is needed because of the zero byte inside. CR, LF and the bell byte have no
    // effect here but fill a cell like a letter, so six bytes end with the cursor in column 7 of
    // the same row.
    platform::screenWriteText(s, std::string("\x1B\r\n\x07\x00\xFF", 6));
    const std::uint8_t expected[] = {0x1B, 0x0D, 0x0A, 0x07, 0x00, 0xFF};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(s.at(i + 1, 1).ch, expected[i]) << "column " << i + 1;
    EXPECT_EQ(s.cursorColumn, 7);
    EXPECT_EQ(s.cursorRow, 1);
}

TEST(TextScreenModel, TrimmedRowDropsTrailingBlanks) {
    TextScreen s;
    // Starting at column 5 leaves four blanks before the text. These and the two inside it must
    // survive, because only blanks after the last character are dropped.
    platform::screenSetWindow(s, 5, 3, 80, 25);
    platform::screenWriteText(s, "ab  c");
    // Has room for a full row. Both calls share it, so each result is compared before the next
    // call can overwrite it.
    std::array<char, platform::screenColumns> buffer{};
    EXPECT_EQ(platform::trimmedRow(s, 3, buffer), "    ab  c");
    // A row of nothing but blanks trims down to an empty text.
    EXPECT_EQ(platform::trimmedRow(s, 4, buffer), "");
}

}  // namespace
