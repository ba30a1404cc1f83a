/*
 * Applies console output to the cells of a TextScreen. Text and line breaks move the cursor inside
 * the window and scroll only the window when they pass its last row. Each operation that takes
 * effect raises changes, by which a reader can tell that the screen differs from what it last saw.
 */
#include "platform/screen/text_screen.h"

namespace platform {

namespace {

// Goes from the top down, so each row is read before it is overwritten. A window one row high
// skips the copy and is just blanked.
void scrollWindowUp(TextScreen& s) {
    for (int row = s.top; row < s.bottom; ++row)
        for (int column = s.left; column <= s.right; ++column)
            s.at(column, row) = s.at(column, row + 1);
    for (int column = s.left; column <= s.right; ++column)
        s.at(column, s.bottom) = Cell{' ', s.attr};
}

void nextRow(TextScreen& s) {
    s.cursorColumn = s.left;
    if (s.cursorRow < s.bottom)
        ++s.cursorRow;
    else
        scrollWindowUp(s);
}

}  // namespace

void screenSetWindow(TextScreen& s, int left, int top, int right, int bottom) {
    // An impossible rectangle is ignored, as the PC's console does.
    if (left < 1 || top < 1 || right > screenColumns || bottom > screenRows || left > right || top > bottom)
        return;
    s.left = left;
    s.top = top;
    s.right = right;
    s.bottom = bottom;
    s.cursorColumn = left;
    s.cursorRow = top;
    ++s.changes;
}

void screenClearWindow(TextScreen& s) {
    for (int row = s.top; row <= s.bottom; ++row)
        for (int column = s.left; column <= s.right; ++column)
            s.at(column, row) = Cell{' ', s.attr};
    s.cursorColumn = s.left;
    s.cursorRow = s.top;
    ++s.changes;
}

void screenWriteText(TextScreen& s, std::string_view cp437) {
    for (char c : cp437) {
        // The cursor may stand one past the right edge only within this function; wrapping before
        // the cell is written keeps the text inside the window.
        if (s.cursorColumn > s.right)
            nextRow(s);
        s.at(s.cursorColumn, s.cursorRow) = Cell{static_cast<std::uint8_t>(c), s.attr};
        ++s.cursorColumn;
    }
    // A full row leaves the cursor on the next one, as the PC does.
    if (s.cursorColumn > s.right)
        nextRow(s);
    ++s.changes;
}

void screenLineBreak(TextScreen& s) {
    nextRow(s);
    ++s.changes;
}

// The view points into the caller's buffer and is valid only as long as that is. It covers the
// full screen row, not the window; zero bytes at the end count as blanks, but those before the
// last character stay in the text.
std::string_view trimmedRow(const TextScreen& s, int row, std::array<char, screenColumns>& buffer) {
    int length = 0;
    for (int column = 1; column <= screenColumns; ++column) {
        buffer[column - 1] = static_cast<char>(s.at(column, row).ch);
        if (s.at(column, row).ch != ' ' && s.at(column, row).ch != 0)
            length = column;
    }
    return {buffer.data(), static_cast<std::size_t>(length)};
}

}  // namespace platform
