// The PC screen as a Windows console shows it, as plain data: cells as the
// console's character cells, the cursor shape as its cursor size, and rows
// with blinking cells as text with terminal sequences.  No Windows header
// here, so that the conversions can be tested on any host.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen/text_screen.h"

namespace platform {

// One console character cell (the fields of CHAR_INFO).
struct ConsoleCell {
    char16_t glyph = u' ';
    std::uint16_t attributes = 0x07;
    bool operator==(const ConsoleCell&) const = default;
};

// The console attribute of a DOS attribute.  The two share their bit order
// (foreground blue, green, red, intensity, background blue, green, red);
// bit 7, blink on the PC, would be a bright background on the console, so
// the cell is shown steady.
std::uint16_t consoleAttributes(std::uint8_t dosAttr);

// A screen cell as a console cell: its code page 437 glyph and attributes.
ConsoleCell consoleCell(const Cell& cell);

// Does the row (counted from 1) hold a blinking cell?
bool rowBlinks(const TextScreen& screen, int row);

// One row drawn with terminal sequences, for a console that takes them and
// so can blink: the cursor to the row's start at `originColumn`/`originRow`
// (0-based console coordinates), then runs of cells in their colours, then
// the colours reset.  The sequences leave the cursor after the row.
std::u16string terminalRow(const TextScreen& screen, int row, int originColumn, int originRow);

// The rows (bit 0: row 1) whose cells differ between two screens.
std::bitset<screenRows> changedRows(const std::array<Cell, screenColumns * screenRows>& shown,
                                    const TextScreen& screen);

// The console's cursor for a BIOS cursor shape word (start line << 8 | end
// line, bit 13: hidden) on an eight-line character cell: visible or not, and
// the part of the cell it fills in percent (1 to 100).
struct ConsoleCursor {
    bool visible = true;
    unsigned percent = 25;
    bool operator==(const ConsoleCursor&) const = default;
};
ConsoleCursor consoleCursor(const TextScreen& screen);

// The number of rows from the top that hold something other than blanks
// (0 when the screen is blank): where the console's cursor goes at the end,
// so that what follows comes below the final screen.
int usedRows(const TextScreen& screen);

// The line on standard error, after errorLinePrefix, at the end of a run
// during which the window was too small.
inline constexpr std::string_view smallConsoleNote =
    "the console window was smaller than 80 x 25 characters during the run; "
    "the screen was shown only while it was large enough.\r\n";

}  // namespace platform
