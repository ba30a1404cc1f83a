// The PC's 80 x 25 text screen as plain data: cells, window, cursor and
// current attribute.  No host calls here, so tests can read it directly.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr int screenColumns = 80;
inline constexpr int screenRows = 25;

struct Cell {
    std::uint8_t ch = ' ';     // code page 437
    std::uint8_t attr = 0x07;  // bits 0-3 text, 4-6 background, 7 blink
    bool operator==(const Cell&) const = default;
};

struct TextScreen {
    std::array<Cell, screenColumns * screenRows> cells{};
    // Window corners and cursor in screen coordinates counted from 1.
    int left = 1, top = 1, right = screenColumns, bottom = screenRows;
    int cursorColumn = 1, cursorRow = 1;
    std::uint8_t attr = 0x07;
    std::uint16_t cursorShape = 0x0607;  // video BIOS shape word
    std::uint32_t changes = 0;           // bumped on every visible change

    Cell& at(int column, int row) { return cells[(row - 1) * screenColumns + (column - 1)]; }
    const Cell& at(int column, int row) const { return cells[(row - 1) * screenColumns + (column - 1)]; }
};

void screenSetWindow(TextScreen& s, int left, int top, int right, int bottom);
void screenClearWindow(TextScreen& s);
void screenWriteText(TextScreen& s, std::string_view cp437);
void screenLineBreak(TextScreen& s);

// The text of one screen row, trailing blanks dropped (code page 437 bytes).
std::string_view trimmedRow(const TextScreen& s, int row, std::array<char, screenColumns>& buffer);

}  // namespace platform
