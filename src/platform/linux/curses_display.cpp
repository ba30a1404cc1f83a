// The 80 x 25 screen drawn on the terminal of standard input and output with
// ncursesw: top left, every byte as its code page 437 glyph, only changed
// cells redrawn.  A terminal too small for it shows what size is needed
// instead, until it is resized.  Keys are not read here (see tty_keyboard.cpp).
#include "platform/linux/curses_display.h"

#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/screen/cp437.h"
#include "platform/posix/fd_io.h"
#include "platform/host/host_wait.h"
#include "platform/screen/size_notice.h"
#include "platform/posix/terminal.h"
#include "platform/screen/text_screen.h"
#include "platform/linux/tty_modes.h"
#include "platform/end/run_end.h"

namespace platform {

ColourMode colourModeFor(int colours, int pairs) {
    if (colours >= 16 && pairs > 128)
        return ColourMode::sixteen;
    if (colours >= 8 && pairs >= 64)
        return ColourMode::eight;
    return ColourMode::none;
}

CellLook cellLook(std::uint8_t attr, ColourMode mode) {
    // DOS colour order (blue, green, cyan, red, ...) in curses colour numbers
    static constexpr short dosToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                             COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    CellLook look;
    look.blink = (attr & 0x80) != 0;
    look.foreground = dosToCurses[fg & 7];
    look.background = dosToCurses[bg];
    switch (mode) {
    case ColourMode::sixteen:
        if (fg & 8)
            look.foreground = static_cast<short>(look.foreground + 8);
        look.pair = static_cast<short>(1 + bg * 16 + fg);
        break;
    case ColourMode::eight:
        look.bold = (fg & 8) != 0;
        look.pair = static_cast<short>(bg * 8 + ((fg & 7) ^ 7));  // grey on black is pair 0
        break;
    case ColourMode::none:
        look.bold = (fg & 8) != 0;
        look.reverse = bg != 0;
        look.foreground = COLOR_WHITE;
        look.background = COLOR_BLACK;
        break;
    }
    return look;
}

bool takesTitle(const char* term) {
    if (term == nullptr)
        return false;
    const std::string_view name = term;
    for (std::string_view kind : {"xterm", "rxvt", "tmux", "screen"})
        if (name.starts_with(kind))
            return true;
    return false;
}

namespace {

// Set by SIGWINCH; the display shows the screen afresh at the next key test.
// The host waits' pipe wakes a wait that began just before the signal.
volatile std::sig_atomic_t terminalResized = 0;

void onResize(int) {
    terminalResized = 1;
    wakeHostWaits();
}

// A capability's text without its padding marks ("$<5>"), or nothing.
std::string capability(const char* name) {
    const char* value = tigetstr(name);
    std::string text;
    if (value == nullptr || value == reinterpret_cast<char*>(-1))
        return text;
    for (const char* c = value; *c; ++c) {
        if (c[0] == '$' && c[1] == '<') {
            const char* end = std::strchr(c, '>');
            if (end) {
                c = end;
                continue;
            }
        }
        text += *c;
    }
    return text;
}

// What endwin would send, for a signal handler that cannot call it.
void prepareScreenReset() {
    std::string bytes;
    for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"})
        bytes += capability(name);
    noteScreenReset(STDOUT_FILENO, bytes);
}

class CursesDisplay final : public Display {
public:
    explicit CursesDisplay(SCREEN* screen) : screen_(screen) {
        raw();
        noecho();
        nonl();
        typeahead(-1);  // the keyboard reads standard input itself; never hold back output for it
        leaveok(stdscr, FALSE);
        if (has_colors() && start_color() == OK)
            mode_ = colourModeFor(COLORS, COLOR_PAIRS);
        if (mode_ == ColourMode::eight)
            assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        if (mode_ != ColourMode::none) {
            for (int attr = 0; attr < 0x80; ++attr) {
                CellLook look = cellLook(static_cast<std::uint8_t>(attr), mode_);
                if (look.pair != 0)
                    init_pair(look.pair, look.foreground, look.background);
            }
        }
        prepareScreenReset();
        // Replaces the handler of curses, whose resize only reaches getch().
        // A key wait still wakes at once (ppoll is never restarted); device
        // reads and writes in progress go on.
        struct sigaction resize {};
        resize.sa_handler = onResize;
        resize.sa_flags = SA_RESTART;
        sigemptyset(&resize.sa_mask);
        sigaction(SIGWINCH, &resize, nullptr);
    }

    ~CursesDisplay() override {
        if (!closed_) {
            TextScreen blank;
            close(blank);
        }
        delscreen(screen_);
    }

    void show(const TextScreen& screen) override {
        if (closed_)
            return;
        terminalResized = 0;  // before the size is read: a later change is seen next time
        followTerminalSize();
        if (LINES < screenRows || COLS < screenColumns) {
            showSizeNotice();
            return;
        }
        if (noticeShown_) {
            erase();
            noticeShown_ = false;
            shownValid_ = false;
        }
        const int rows = screenRows;
        const int columns = screenColumns;
        for (int row = 1; row <= rows; ++row) {
            for (int column = 1; column <= columns; ++column) {
                const Cell& cell = screen.at(column, row);
                Cell& shown = shown_[(row - 1) * screenColumns + (column - 1)];
                if (shownValid_ && shown == cell)
                    continue;
                draw(row, column, cell);  // ERR at the bottom-right cell although it draws
                shown = cell;
            }
        }
        shownValid_ = true;
        bool hidden = (screen.cursorShape & 0x2000) != 0 || screen.cursorRow < 1 || screen.cursorRow > rows ||
                      screen.cursorColumn < 1 || screen.cursorColumn > columns;
        if (hidden != cursorHidden_) {
            curs_set(hidden ? 0 : 1);
            cursorHidden_ = hidden;
        }
        if (!hidden)
            move(screen.cursorRow - 1, screen.cursorColumn - 1);
        cursorRow_ = screen.cursorRow;
        cursorColumn_ = screen.cursorColumn;
        refresh();
    }

    // Row 27 under the screen, in black on cyan; the cursor goes back to
    // where the screen has it.  The title follows on xterm-like terminals.
    void showStatus(std::string_view text, bool final) override {
        if (closed_)
            return;
        status_.assign(text);
        (void) final;  // the row is left in place at close either way
        if (LINES < statusRow || COLS < screenColumns || noticeShown_)
            return;
        const CellLook look = cellLook(statusAttr, mode_);
        attr_t attrs = A_NORMAL;
        if (look.reverse)
            attrs |= A_REVERSE;
        attr_set(attrs, look.pair, nullptr);
        std::string row = status_.substr(0, screenColumns);
        row.resize(screenColumns, ' ');
        mvaddnstr(statusRow - 1, 0, row.c_str(), screenColumns);
        attrset(A_NORMAL);
        if (!cursorHidden_)
            move(cursorRow_ - 1, cursorColumn_ - 1);
        refresh();
        rowShown_ = true;
        if (titled_) {
            if (!titleSet_)
                writeAll(STDOUT_FILENO, "\x1b[22;0t");  // the terminal keeps the title it had
            titleSet_ = true;
            writeAll(STDOUT_FILENO, "\x1b]2;kfetch " + status_ + "\x07");
        }
    }

    bool needsShowing() const override { return terminalResized != 0 && !closed_; }

    void close(const TextScreen& screen) override {
        if (closed_)
            return;
        closed_ = true;
        endwin();  // normal mode, cursor visible, the terminal's normal screen back
        restoreTtyModes();
        noteScreenReset(STDOUT_FILENO, {});  // a fault from here on finds nothing to undo
        if (titleSet_)
            writeAll(STDOUT_FILENO, "\x1b[23;0t");
        printRows(screen);
        // The row stays under the screen, with the totals.
        if (rowShown_)
            writeAll(STDOUT_FILENO, "\n" + status_ + "\n");
        if (wasTooSmall_) {
            static constexpr char note[] =
                "the terminal was smaller than 80 x 25 characters during the run; "
                "the screen was shown only while it was large enough.\n";
            writeAll(STDERR_FILENO, std::string(errorLinePrefix) + note);
        }
    }

    void bell() override {
        if (closed_) {
            writeAll(STDOUT_FILENO, "\a");
        } else {
            beep();
        }
    }

private:
    void draw(int row, int column, const Cell& cell) {
        CellLook look = cellLook(cell.attr, mode_);
        attr_t attrs = A_NORMAL;
        if (look.bold)
            attrs |= A_BOLD;
        if (look.blink)
            attrs |= A_BLINK;
        if (look.reverse)
            attrs |= A_REVERSE;
        wchar_t glyph[2] = {static_cast<wchar_t>(cp437Glyph(cell.ch)), L'\0'};
        cchar_t cc;
        setcchar(&cc, glyph, attrs, look.pair, nullptr);
        mvadd_wch(row - 1, column - 1, &cc);
    }

    // In place of the screen, which would be clipped: what size is needed.
    // Drawn again only when the size changes.
    void showSizeNotice() {
        wasTooSmall_ = true;
        if (noticeShown_ && noticeColumns_ == COLS && noticeRows_ == LINES)
            return;
        attrset(A_NORMAL);
        erase();
        const std::vector<std::string> lines = sizeNotice("terminal", COLS, LINES);
        for (std::size_t i = 0; i < lines.size(); ++i)
            mvaddnstr(static_cast<int>(i), 0, lines[i].c_str(),
                      COLS);  // ERR at the bottom-right cell although it draws
        curs_set(0);
        cursorHidden_ = true;
        refresh();
        noticeShown_ = true;
        noticeColumns_ = COLS;
        noticeRows_ = LINES;
        shownValid_ = false;
    }

    // Picks up a size change here, since no curses input call ever sees KEY_RESIZE.
    void followTerminalSize() {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
            return;
        if (size.ws_row == LINES && size.ws_col == COLS)
            return;
        resize_term(size.ws_row, size.ws_col);
        clearok(curscr, TRUE);
        shownValid_ = false;
    }

    // The final screen as text, so it stays readable after curses has gone:
    // trailing blanks trimmed, trailing empty rows dropped.  Does not allocate.
    static void printRows(const TextScreen& screen) {
        auto rowLength = [&](int row) {
            int length = screenColumns;
            while (length > 0 && cp437Glyph(screen.at(length, row).ch) == U' ')
                --length;
            return length;
        };
        int lastRow = screenRows;
        while (lastRow > 0 && rowLength(lastRow) == 0)
            --lastRow;
        for (int row = 1; row <= lastRow; ++row) {
            char line[screenColumns * utf8MaxBytes + 1];
            std::size_t size = 0;
            int length = rowLength(row);
            for (int column = 1; column <= length; ++column) {
                size += encodeUtf8(cp437Glyph(screen.at(column, row).ch), line + size);
            }
            line[size++] = '\n';
            writeAll(STDOUT_FILENO, {line, size});
        }
    }

    static constexpr int statusRow = 27;
    static constexpr std::uint8_t statusAttr = 0x30;  // black on cyan

    SCREEN* screen_;
    ColourMode mode_ = ColourMode::none;
    int cursorRow_ = 1;
    int cursorColumn_ = 1;
    std::string status_;
    bool rowShown_ = false;
    bool titled_ = takesTitle(std::getenv("TERM"));
    bool titleSet_ = false;
    std::array<Cell, screenColumns * screenRows> shown_{};
    bool shownValid_ = false;
    bool cursorHidden_ = false;
    bool noticeShown_ = false;  // the size notice stands in place of the screen
    int noticeColumns_ = 0;
    int noticeRows_ = 0;
    bool wasTooSmall_ = false;
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<Display> openCursesDisplay() {
    if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1)
        return nullptr;
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0')
        return nullptr;
    // Glyphs need a UTF-8 character type; the plain display writes UTF-8 too.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    if (!terminalHasCursorAddressing())
        return nullptr;
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr)
        return nullptr;
    return std::make_unique<CursesDisplay>(screen);
}

}  // namespace platform
