/*
 * Turns a text screen's cells and cursor shape into console values and escape text, without
 * calling the console or keeping state. A caller finds the rows to redraw with changedRows, then
 * uses rowBlinks to choose between terminalRow and consoleCell for each. Both routes take glyphs
 * from cp437Glyph, but only terminalRow carries attribute bit 7 through.
 */
#include "platform/windows/console_cells.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "platform/screen/cp437.h"

namespace platform {

std::uint16_t consoleAttributes(std::uint8_t dosAttr) { return static_cast<std::uint16_t>(dosAttr & 0x7F); }

ConsoleCell consoleCell(const Cell& cell) {
    return ConsoleCell{static_cast<char16_t>(cp437Glyph(cell.ch)), consoleAttributes(cell.attr)};
}

bool rowBlinks(const TextScreen& screen, int row) {
    for (int column = 1; column <= screenColumns; ++column)
        if (screen.at(column, row).attr & 0x80)
            return true;
    return false;
}

namespace {

// DOS colours run blue, green, red in bits 0-2; terminal colours red, green, blue.
int terminalColour(int dos) { return (dos & 1) << 2 | (dos & 2) | (dos & 4) >> 2; }

void appendNumber(std::u16string& out, int value) {
    for (char c : std::to_string(value))
        out += static_cast<char16_t>(c);
}

void appendColours(std::u16string& out, std::uint8_t attr) {
    const int fg = attr & 0x0F;
    // The leading 0 resets first, so blink from the previous run does not carry over.
    out += u"\x1b[0;";
    // Attribute 0x1E gives 93 here (bright, 6 becomes 3) and 44 below (1 becomes 4).
    appendNumber(out, (fg & 8 ? 90 : 30) + terminalColour(fg & 7));
    out += u';';
    appendNumber(out, 40 + terminalColour((attr >> 4) & 7));
    if (attr & 0x80)
        out += u";5";
    out += u'm';
}

}  // namespace

std::u16string terminalRow(const TextScreen& screen, int row, int originColumn, int originRow) {
    std::u16string out = u"\x1b[";
    appendNumber(out, originRow + row);
    out += u';';
    appendNumber(out, originColumn + 1);
    out += u'H';
    // No 8-bit attribute equals -1, so the first cell always writes its colours.
    int colours = -1;
    for (int column = 1; column <= screenColumns; ++column) {
        const Cell& cell = screen.at(column, row);
        if (cell.attr != colours) {
            appendColours(out, cell.attr);
            colours = cell.attr;
        }
        out += static_cast<char16_t>(cp437Glyph(cell.ch));
    }
    out += u"\x1b[0m";
    return out;
}

std::bitset<screenRows> changedRows(const std::array<Cell, screenColumns * screenRows>& shown,
                                    const TextScreen& screen) {
    std::bitset<screenRows> rows;
    for (std::size_t row = 0; row < screenRows; ++row)
        for (std::size_t column = 0; column < screenColumns; ++column) {
            // Cells lie row by row, both indexes from 0 here, unlike at(), which counts from 1.
            const std::size_t i = row * screenColumns + column;
            if (shown[i] != screen.cells[i]) {
                rows.set(row);
                break;
            }
        }
    return rows;
}

ConsoleCursor consoleCursor(const TextScreen& screen) {
    ConsoleCursor cursor;
    const int start = (screen.cursorShape >> 8) & 0x1F;
    const int end = screen.cursorShape & 0x1F;
    cursor.visible = (screen.cursorShape & 0x2000) == 0 && screen.cursorRow >= 1 && screen.cursorRow <= screenRows &&
                     screen.cursorColumn >= 1 && screen.cursorColumn <= screenColumns;
    // Lines past the cell's last (7) count as the last; a start after the
    // end draws from the start to the cell's foot, as on the PC.
    const int top = start > 7 ? 7 : start;
    const int bottom = end < top ? 7 : (end > 7 ? 7 : end);
    cursor.percent = static_cast<unsigned>((bottom - top + 1) * 100 / 8);
    return cursor;
}

// Compares glyphs and ignores attributes, so a row of coloured spaces counts as blank.
int usedRows(const TextScreen& screen) {
    for (int row = screenRows; row >= 1; --row)
        for (int column = 1; column <= screenColumns; ++column)
            if (cp437Glyph(screen.at(column, row).ch) != U' ')
                return row;
    return 0;
}

}  // namespace platform
