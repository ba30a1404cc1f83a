// The screen in the Windows console, and plain lines where standard output
// is not a console.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/screen/cp437.h"
#include "platform/screen/plain_display.h"
#include "platform/screen/size_notice.h"
#include "platform/screen/text_screen.h"
#include "platform/windows/console_cells.h"
#include "platform/windows/console_modes.h"
#include "platform/windows/windows_devices.h"
#include "platform/end/run_end.h"

namespace platform {

namespace {

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
// For Windows headers that do not define this output mode flag.
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

void writeAllTo(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
        // A call may take only part of the chunk, so the loop goes on from what was written;
        // stopping at zero keeps it from spinning forever.
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0)
            return;  // a full disk or a closed pipe: the log is lost, the run goes on
        bytes.remove_prefix(written);
    }
}

// Counts UTF-16 units, not bytes, and gives up silently on failure as writeAllTo does. Long text
// goes out in pieces of at most 4096 units.
void writeConsoleText(HANDLE console, std::u16string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD chunk = text.size() > 4096 ? 4096 : static_cast<DWORD>(text.size());
        if (!WriteConsoleW(console, text.data(), chunk, &written, nullptr) || written == 0)
            return;
        text.remove_prefix(written);
    }
}

// Keeps a copy of the cells last drawn and sends only the rows that differ from it. The window is
// in one of two states: showing the screen, or showing the size notice, which makes the copy
// invalid. show() moves between the two after reading the window afresh, and needsShowing() tells
// the caller when such a move is due. After close() has run, show, showStatus and a second close
// do nothing.
class ConsoleDisplay final : public Display {
public:
    ConsoleDisplay(HANDLE console, COORD origin, SHORT bufferRows, SMALL_RECT window, bool terminal)
        : console_(console), origin_(origin), bufferRows_(bufferRows), window_(window), terminal_(terminal) {}

    ~ConsoleDisplay() override {
        // Without an earlier close(), the title, modes and cursor are still put back here; the
        // blank screen stands in for the final one.
        if (!closed_) {
            TextScreen blank;
            close(blank);
        }
    }

    void show(const TextScreen& screen) override {
        if (closed_)
            return;
        // Must come before the size test, which works on the stored window_ and not on the console
        // itself.
        readWindow();
        if (windowTooSmall()) {
            showSizeNotice();
            return;
        }
        // The notice has overwritten the cells, so the window is cleared and the copy dropped;
        // otherwise rows equal to the old copy would be skipped and stay blank.
        if (noticeShown_) {
            blankWindow();
            noticeShown_ = false;
            shownValid_ = false;
        }
        drawScreen(screen);
    }

    // A window resized across 80 x 25 needs the screen or the notice shown
    // afresh.  Asked at every key test: the console is asked at most every
    // sizeCheckEvery.
    bool needsShowing() const override {
        if (closed_)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastSizeCheck_ < sizeCheckEvery)
            return false;
        // Noted before the query, so a failing console is also asked only once per interval.
        lastSizeCheck_ = now;
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!GetConsoleScreenBufferInfo(console_, &info))
            return false;
        const SMALL_RECT& w = info.srWindow;
        const int columns = w.Right - w.Left + 1;
        const int rows = w.Bottom - w.Top + 1;
        const bool small = columns < screenColumns || rows < screenRows;
        // With the notice up for 70 x 20, a window now 60 x 20 needs a new notice and one of 90 x
        // 30 needs the screen; one still 70 x 20 needs nothing. The stored window_ is left for
        // show() to update.
        return small != noticeShown_ || (small && (columns != noticeColumns_ || rows != noticeRows_));
    }

    // Row 27 of the window, black on cyan, while the window has room for
    // it; the console's title says the same.
    void showStatus(std::string_view text, bool final) override {
        (void) final;  // the row stays where it is at close either way
        if (closed_)
            return;
        const int windowRows = window_.Bottom - window_.Top + 1;
        const int windowColumns = window_.Right - window_.Left + 1;
        // The last part keeps the row inside the buffer: with origin_.Y 0 the status row is buffer
        // row 26 from 0, so at least 27 rows are needed.
        if (noticeShown_ || windowRows < statusRow || windowColumns < screenColumns ||
            origin_.Y + statusRow > bufferRows_)
            return;
        const std::wstring wide = widened(text);
        std::array<CHAR_INFO, screenColumns> cells{};
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Padding with blanks to the full width wipes what a longer earlier text left; text
            // past the last column is cut.
            cells[i].Char.UnicodeChar = i < wide.size() ? wide[i] : L' ';
            cells[i].Attributes = BACKGROUND_BLUE | BACKGROUND_GREEN;  // black on cyan
        }
        const SHORT y = static_cast<SHORT>(origin_.Y + statusRow - 1);
        SMALL_RECT region{origin_.X, y, static_cast<SHORT>(origin_.X + screenColumns - 1), y};
        WriteConsoleOutputW(console_, cells.data(), COORD{screenColumns, 1}, COORD{0, 0}, &region);
        // The title is saved only before the first change. Later it would be this display's own
        // title, and close() would restore the wrong one.
        if (!rowShown_) {
            std::array<wchar_t, 1024> title{};
            if (GetConsoleTitleW(title.data(), static_cast<DWORD>(title.size())) > 0)
                previousTitle_ = title.data();
        }
        rowShown_ = true;
        SetConsoleTitleW((L"kfetch " + wide).c_str());
    }

    void close(const TextScreen& screen) override {
        if (closed_)
            return;
        // The final screen is drawn even though the window may still be too small.
        if (noticeShown_) {
            // What fits of the final screen is left in the window, not the notice.
            blankWindow();
            noticeShown_ = false;
            shownValid_ = false;
            drawScreen(screen);
        }
        closed_ = true;
        if (rowShown_)
            SetConsoleTitleW(previousTitle_.c_str());
        // Goes out before the modes are restored, while the console still interprets sequences;
        // afterwards it could appear as text.
        if (terminal_)
            writeConsoleText(console_, u"\x1b[0m");
        restoreConsoleModes();
        // The last screen may have hidden the cursor or changed its size, so it is made visible
        // again at 25 percent.
        CONSOLE_CURSOR_INFO info{25, TRUE};
        SetConsoleCursorInfo(console_, &info);
        // What comes after the run is written below the final screen, or
        // below the status row where one was shown; where that is past the
        // buffer's last row, a line break scrolls it up.
        const int below = origin_.Y + (rowShown_ ? statusRow : usedRows(screen));
        if (below < bufferRows_) {
            SetConsoleCursorPosition(console_, COORD{0, static_cast<SHORT>(below)});
        } else {
            SetConsoleCursorPosition(console_, COORD{0, static_cast<SHORT>(bufferRows_ - 1)});
            writeConsoleText(console_, u"\r\n");
        }
        // Comes after the cursor is placed, so that on the same console the note lands below the
        // screen and not over it.
        if (wasTooSmall_)
            writeAllTo(GetStdHandle(STD_ERROR_HANDLE), std::string(errorLinePrefix) + std::string(smallConsoleNote));
    }

    void bell() override { writeConsoleText(console_, u"\a"); }

private:
    void drawScreen(const TextScreen& screen) {
        std::bitset<screenRows> rows;
        // Without a valid copy every row is drawn, as on the first show() and after a notice.
        if (shownValid_)
            rows = changedRows(shown_, screen);
        else
            rows.set();
        for (int row = 1; row <= screenRows; ++row) {
            if (!rows.test(static_cast<std::size_t>(row - 1)))
                continue;
            // Console cell attributes cannot blink, so only rows with a blinking cell take the
            // slower route of text with sequences. Where the console takes no sequences, drawRow
            // shows them steady.
            if (terminal_ && rowBlinks(screen, row))
                writeConsoleText(console_, terminalRow(screen, row, origin_.X, origin_.Y));
            else
                drawRow(screen, row);
        }
        shown_ = screen.cells;
        shownValid_ = true;
        // Last, because writing a row as text moves the console's cursor.
        placeCursor(screen);
    }

    void readWindow() {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        // On failure the previous size stays in use. The time is noted either way, which also puts
        // off the next query in needsShowing().
        if (GetConsoleScreenBufferInfo(console_, &info)) {
            window_ = info.srWindow;
            bufferRows_ = info.dwSize.Y;
        }
        lastSizeCheck_ = std::chrono::steady_clock::now();
    }

    // The window's edges are inclusive, hence the 1: Left 0 and Right 79 make 80 columns.
    int windowColumns() const { return window_.Right - window_.Left + 1; }
    int windowRows() const { return window_.Bottom - window_.Top + 1; }
    bool windowTooSmall() const { return windowColumns() < screenColumns || windowRows() < screenRows; }

    // Clears the whole visible window, not just the screen's area, and resets colours to grey on
    // black. The fill calls leave the cursor where it is.
    void blankWindow() {
        for (SHORT y = window_.Top; y <= window_.Bottom; ++y) {
            DWORD done = 0;
            const auto length = static_cast<DWORD>(windowColumns());
            FillConsoleOutputCharacterW(console_, L' ', length, COORD{window_.Left, y}, &done);
            FillConsoleOutputAttribute(console_, 0x07, length, COORD{window_.Left, y}, &done);
        }
    }

    // In place of the screen, what size it needs (once per size).
    void showSizeNotice() {
        // Never cleared again: close() uses it to decide on the note, even if the window was
        // enlarged later.
        wasTooSmall_ = true;
        if (noticeShown_ && noticeColumns_ == windowColumns() && noticeRows_ == windowRows())
            return;
        blankWindow();
        const std::vector<std::string> lines = sizeNotice("console window", windowColumns(), windowRows());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::wstring wide = widened(lines[i]);
            DWORD done = 0;
            // Writes characters only; the colours are those blankWindow() has just set.
            WriteConsoleOutputCharacterW(console_, wide.data(), static_cast<DWORD>(wide.size()),
                                         COORD{window_.Left, static_cast<SHORT>(window_.Top + i)}, &done);
        }
        SetConsoleCursorPosition(console_, COORD{window_.Left, static_cast<SHORT>(window_.Top + lines.size())});
        noticeShown_ = true;
        noticeColumns_ = windowColumns();
        noticeRows_ = windowRows();
        shownValid_ = false;
    }

    void drawRow(const TextScreen& screen, int row) {
        std::array<CHAR_INFO, screenColumns> cells{};
        for (int column = 1; column <= screenColumns; ++column) {
            const ConsoleCell cell = consoleCell(screen.at(column, row));
            CHAR_INFO& info = cells[static_cast<std::size_t>(column - 1)];
            info.Char.UnicodeChar = static_cast<WCHAR>(cell.glyph);
            info.Attributes = cell.attributes;
        }
        const SHORT y = static_cast<SHORT>(origin_.Y + row - 1);
        // Both corners are inclusive. The call writes back the area it really filled, so the
        // region cannot be const.
        SMALL_RECT region{origin_.X, y, static_cast<SHORT>(origin_.X + screenColumns - 1), y};
        WriteConsoleOutputW(console_, cells.data(), COORD{screenColumns, 1}, COORD{0, 0}, &region);
    }

    void placeCursor(const TextScreen& screen) {
        const ConsoleCursor cursor = consoleCursor(screen);
        // Visible also means that row and column lie within the screen, so the position is
        // computed only from valid values.
        if (cursor.visible)
            SetConsoleCursorPosition(console_, COORD{static_cast<SHORT>(origin_.X + screen.cursorColumn - 1),
                                                     static_cast<SHORT>(origin_.Y + screen.cursorRow - 1)});
        // The shape is sent only when it changes; cursorKnown_ forces the first one out, whatever
        // the console had before.
        if (!cursorKnown_ || !(cursor == cursor_)) {
            CONSOLE_CURSOR_INFO info{static_cast<DWORD>(cursor.percent), cursor.visible ? TRUE : FALSE};
            SetConsoleCursorInfo(console_, &info);
            cursor_ = cursor;
            cursorKnown_ = true;
        }
    }

    // Counted from 1 like the screen's rows, which leaves row 26 empty between screen and status.
    static constexpr int statusRow = 27;
    static constexpr std::chrono::milliseconds sizeCheckEvery{100};

    // Asks for the length first, then converts into a string of that size. Text that cannot be
    // converted gives an empty string, not an error.
    static std::wstring widened(std::string_view utf8) {
        if (utf8.empty())
            return {};
        const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L' ');
        if (size > 0)
            MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
        return wide;
    }

    HANDLE console_;
    // Buffer position of the screen's row 1, column 1, counted from 0.
    COORD origin_;
    SHORT bufferRows_;
    SMALL_RECT window_;
    // Besides guarding the saved title, tells close() to put the cursor below the status row.
    bool rowShown_ = false;
    std::wstring previousTitle_;
    bool terminal_;  // takes terminal sequences, and so can blink
    // Describes the console only while shownValid_ is set.
    std::array<Cell, screenColumns * screenRows> shown_{};
    bool shownValid_ = false;
    ConsoleCursor cursor_{};
    bool cursorKnown_ = false;
    bool closed_ = false;
    bool noticeShown_ = false;
    bool wasTooSmall_ = false;
    // The window size the present notice was written for; meaningful only while noticeShown_ is
    // set.
    int noticeColumns_ = 0;
    int noticeRows_ = 0;
    // Mutable because needsShowing() is const and still has to note when it asked.
    mutable std::chrono::steady_clock::time_point lastSizeCheck_{};
};

}  // namespace

// Returns null when standard output is not a console or its buffer cannot be queried.
std::unique_ptr<Display> openConsoleDisplay() {
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    // Comes before the mode is changed below, so that the mode kept is the one found at the start.
    if (!keepConsoleMode(console, false) || !GetConsoleScreenBufferInfo(console, &info))
        return nullptr;
    // Glyphs go as UTF-16, whatever the console's code page.
    DWORD mode = 0;
    GetConsoleMode(console, &mode);
    // Adds the flag to the present mode, leaving the other bits alone. A console that refuses it
    // still works, but blinking cells are shown steady.
    const bool terminal = SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    // The screen stands at the top of the window; a window too small shows
    // what fits.
    const COORD origin{info.srWindow.Left, info.srWindow.Top};
    return std::make_unique<ConsoleDisplay>(console, origin, info.dwSize.Y, info.srWindow, terminal);
}

// Plain lines (platform/screen/plain_display.h) with CR LF line ends, as Windows'
// text files have them; no bell.
std::unique_ptr<Display> makeWindowsPlainDisplay() {
    PlainOutput output;
    // The handle is looked up once, here, and captured by value, so later writes keep going to the
    // same output.
    output.write = [out = GetStdHandle(STD_OUTPUT_HANDLE)](std::string_view bytes) { writeAllTo(out, bytes); };
    output.lineEnd = "\r\n";
    output.restoreModes = restoreConsoleModes;
    return makePlainDisplay(std::move(output));
}

}  // namespace platform
