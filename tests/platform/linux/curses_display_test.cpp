#include "platform/linux/curses_display.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen/cp437.h"
#include "platform/host/host_wait.h"
#include "platform/posix/termination_pipe.h"
#include "platform/posix/terminal.h"
#include "platform/screen/text_screen.h"

namespace {

using platform::CellLook;
using platform::ColourMode;

TEST(CursesLook, ColourModeFromWhatTheTerminalOffers) {
    EXPECT_EQ(platform::colourModeFor(256, 65536), ColourMode::sixteen);
    EXPECT_EQ(platform::colourModeFor(16, 256), ColourMode::sixteen);
    EXPECT_EQ(platform::colourModeFor(16, 128), ColourMode::eight);  // tmux-like pair count
    EXPECT_EQ(platform::colourModeFor(8, 64), ColourMode::eight);
    EXPECT_EQ(platform::colourModeFor(8, 63), ColourMode::none);
    EXPECT_EQ(platform::colourModeFor(0, 0), ColourMode::none);
}

TEST(CursesLook, AttributesToCurses) {
    struct Case {
        std::uint8_t attr;
        ColourMode mode;
        CellLook look;  // pair, foreground, background, bold, blink, reverse
    };
    const Case cases[] = {
        {0x07, ColourMode::sixteen, {1 + 7, COLOR_WHITE, COLOR_BLACK, false, false, false}},
        {0x8A, ColourMode::sixteen, {1 + 10, COLOR_GREEN + 8, COLOR_BLACK, false, true, false}},
        {0x8F, ColourMode::sixteen, {1 + 15, COLOR_WHITE + 8, COLOR_BLACK, false, true, false}},
        {0x1E, ColourMode::sixteen, {1 + 16 + 14, COLOR_YELLOW + 8, COLOR_BLUE, false, false, false}},
        {0x74, ColourMode::sixteen, {1 + 7 * 16 + 4, COLOR_RED, COLOR_WHITE, false, false, false}},
        {0x07, ColourMode::eight, {0, COLOR_WHITE, COLOR_BLACK, false, false, false}},
        {0x8A, ColourMode::eight, {5, COLOR_GREEN, COLOR_BLACK, true, true, false}},
        {0x0F, ColourMode::eight, {0, COLOR_WHITE, COLOR_BLACK, true, false, false}},
        {0x00, ColourMode::eight, {7, COLOR_BLACK, COLOR_BLACK, false, false, false}},
        {0x13, ColourMode::eight, {8 + 4, COLOR_CYAN, COLOR_BLUE, false, false, false}},
        {0x8A, ColourMode::none, {0, COLOR_WHITE, COLOR_BLACK, true, true, false}},
        {0x70, ColourMode::none, {0, COLOR_WHITE, COLOR_BLACK, false, false, true}},
    };
    for (const Case& c : cases) {
        CellLook got = platform::cellLook(c.attr, c.mode);
        EXPECT_EQ(got, c.look) << "attr " << int(c.attr) << " mode " << int(c.mode) << ": pair " << got.pair << " fg "
                               << got.foreground << " bg " << got.background;
    }
}

TEST(CursesLook, EachColourCombinationHasItsOwnPair) {
    for (ColourMode mode : {ColourMode::eight, ColourMode::sixteen}) {
        int limit = mode == ColourMode::eight ? 64 : 129;
        std::vector<int> owner(limit, -1);
        for (int attr = 0; attr < 0x80; ++attr) {
            CellLook look = platform::cellLook(static_cast<std::uint8_t>(attr), mode);
            ASSERT_GE(look.pair, 0);
            ASSERT_LT(look.pair, limit);
            int colours = look.foreground * 16 + look.background;
            if (owner[look.pair] == -1)
                owner[look.pair] = colours;
            EXPECT_EQ(owner[look.pair], colours) << "attr " << attr;
        }
    }
}

// Runs `child` in a process whose standard input, output and error are a
// new pseudo-terminal of the given size; returns everything the terminal
// received and the child's exit status.
struct PtyRun {
    std::string output;
    int status = -1;
};

// `onOutput` sees what has come so far and may act on the terminal (its master side).
PtyRun runOnPty(int columns, int rows, const std::function<int()>& child,
                const std::function<void(int, const std::string&)>& onOutput = {}) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0)
        _exit(child());
    PtyRun run;
    if (pid < 0)
        return run;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;  // a hung child: give up, the checks fail
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;  // EIO once the child has gone
        run.output.append(buffer, n);
        if (onOutput)
            onOutput(master, run.output);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
    close(master);
    return run;
}

void useTerminal(const char* term) {
    setenv("TERM", term, 1);
    unsetenv("LINES");
    unsetenv("COLUMNS");
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", "C", 1);  // the display must still find UTF-8 glyphs
}

void put(platform::TextScreen& s, int column, int row, std::string_view cp437, std::uint8_t attr = 0x07) {
    for (char c : cp437)
        s.at(column++, row) = platform::Cell{static_cast<std::uint8_t>(c), attr};
}

// Row 1: the connect line with a blinking ">>>>" and an Esc byte; rows 3-10:
// all 256 bytes, 32 to a row; a mark in the far right column of row 12.
platform::TextScreen sampleScreen() {
    platform::TextScreen s;
    put(s, 1, 1,
        "Kapcsol\xA2"
        "d\xA0s a k\x94t\x94g\x82phez ");
    put(s, 26, 1, ">>>>", 0x8A);
    put(s, 40, 1, "\x1b");
    for (int byte = 0; byte < 256; ++byte) {
        s.at(1 + byte % 32, 3 + byte / 32) = platform::Cell{static_cast<std::uint8_t>(byte), 0x1E};
    }
    put(s, 75, 12, "edge!");
    s.cursorShape = 0x2000;  // hidden, as the program runs
    return s;
}

int drawAndClose() {
    useTerminal("xterm-256color");
    auto display = platform::openCursesDisplay();
    if (!display)
        return 3;
    platform::TextScreen screen = sampleScreen();
    display->show(screen);
    screen.at(1, 14) = platform::Cell{'Z', 0x0F};
    display->show(screen);
    display->close(screen);
    return 0;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string rowText(const platform::TextScreen& s, int row) {
    std::string bytes;
    for (int column = 1; column <= platform::screenColumns; ++column)
        bytes += static_cast<char>(s.at(column, row).ch);
    std::string text = platform::cp437ToUtf8(bytes);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(CursesDisplay, DrawsGlyphsAndLeavesTheFinalScreenAsText) {
    PtyRun run = runOnPty(100, 30, drawAndClose);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    ASSERT_EQ(WEXITSTATUS(run.status), 0) << "no curses display on the pty";
    const std::string& out = run.output;

    // Every glyph that is not ASCII was drawn by curses and printed again at the close.
    platform::TextScreen screen = sampleScreen();
    for (int byte = 1; byte < 256; ++byte) {
        char32_t glyph = platform::cp437Glyph(static_cast<std::uint8_t>(byte));
        if (glyph < 0x80)
            continue;
        char utf8[platform::utf8MaxBytes];
        std::string text(utf8, platform::encodeUtf8(glyph, utf8));
        EXPECT_GE(count(out, text), 2u) << "byte " << byte;
    }
    // The Esc byte is the glyph, never an escape of its own: every ESC in the
    // output starts a control sequence.
    for (std::size_t at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at + 1)) {
        ASSERT_LT(at + 1, out.size());
        EXPECT_NE(std::string_view("[]()>=78").find(out[at + 1]), std::string_view::npos)
            << "ESC followed by " << int(out[at + 1]) << " at " << at;
    }
    EXPECT_GE(count(out, "←"), 2u);

    // After the close: the final rows as plain lines, trailing blanks trimmed,
    // with the cursor made visible again after it was hidden.
    std::string expectedRows = "Kapcsolódás a kötögéphez >>>>          ←\n\n";
    for (int row = 3; row <= 10; ++row)
        expectedRows += rowText(screen, row) + "\n";
    expectedRows += "\n" + std::string(74, ' ') + "edge!\n\nZ\n";
    std::string tail = out.substr(out.size() - std::min(out.size(), expectedRows.size() + 64));
    std::string cooked = expectedRows;  // the terminal's output processing turns LF into CR LF
    for (std::size_t at = cooked.find('\n'); at != std::string::npos; at = cooked.find('\n', at + 2))
        cooked.insert(at, "\r");
    EXPECT_TRUE(out.ends_with(cooked)) << "tail: " << testing::PrintToString(tail);
    std::size_t hidden = out.rfind("\x1b[?25l");
    std::size_t shown = out.rfind("\x1b[?25h");
    EXPECT_NE(hidden, std::string::npos);
    EXPECT_NE(shown, std::string::npos);
    EXPECT_GT(shown, hidden);
    EXPECT_EQ(count(out, "smaller than 80 x 25"), 0u);
}

// The status row: drawn, then given its final text, then the close.
int drawWithStatus(const char* term) {
    useTerminal(term);
    auto display = platform::openCursesDisplay();
    if (!display)
        return 3;
    platform::TextScreen screen = sampleScreen();
    display->show(screen);
    display->showStatus("COM1: 9600 7O1 | waiting for the machine 3 s", false);
    display->showStatus("COM1: 9600 7O1 | end: 5 bytes", true);
    display->close(screen);
    return 0;
}

TEST(CursesDisplay, StatusRowAndTitleWhereTheTerminalHasRoomAndTakesOne) {
    struct Case {
        int columns, rows;
        const char* term;
        bool row, title;
    } cases[] = {
        {100, 30, "xterm-256color", true, true},   {80, 27, "screen", true, true},
        {100, 30, "linux", true, false},           {100, 26, "xterm-256color", false, false},
        {100, 25, "xterm-256color", false, false}, {79, 30, "xterm-256color", false, false},
    };
    for (const Case& c : cases) {
        PtyRun run = runOnPty(c.columns, c.rows, [&] { return drawWithStatus(c.term); });
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        ASSERT_EQ(WEXITSTATUS(run.status), 0) << c.term;
        const std::string& out = run.output;
        const std::string where = std::string(c.term) + " " + std::to_string(c.columns) + "x" + std::to_string(c.rows);
        // Drawn in the row and put in the title.
        EXPECT_EQ(count(out, "waiting for the machine 3 s"), (c.row ? 1u : 0u) + (c.title ? 1u : 0u)) << where;
        // Left under the final screen, after it.
        EXPECT_EQ(out.ends_with("\r\nCOM1: 9600 7O1 | end: 5 bytes\r\n"), c.row) << where;
        EXPECT_EQ(count(out, "\x1b]2;kfetch COM1: 9600 7O1 | end: 5 bytes\x07"), c.title ? 1u : 0u) << where;
        // The title the terminal had is kept and given back.
        EXPECT_EQ(count(out, "\x1b[22;0t"), c.title ? 1u : 0u) << where;
        EXPECT_EQ(count(out, "\x1b[23;0t"), c.title ? 1u : 0u) << where;
    }
}

TEST(CursesDisplay, TitleOnXtermLikeTerminals) {
    struct Case {
        const char* term;
        bool takes;
    } cases[] = {{"xterm", true},  {"xterm-256color", true}, {"rxvt-unicode", true}, {"tmux-256color", true},
                 {"screen", true}, {"linux", false},         {"vt100", false},       {"dumb", false},
                 {"", false},      {nullptr, false}};
    for (const Case& c : cases)
        EXPECT_EQ(platform::takesTitle(c.term), c.takes) << (c.term ? c.term : "(unset)");
}

// Shows the sample screen, then waits (up to 10 s) until the terminal is
// resized and shows it again; closes.
int drawUntilResized() {
    useTerminal("xterm-256color");
    auto display = platform::openCursesDisplay();
    if (!display)
        return 3;
    platform::TextScreen screen = sampleScreen();
    display->show(screen);
    for (int i = 0; i < 1000 && !display->needsShowing(); ++i)
        usleep(10000);
    if (!display->needsShowing())
        return 4;
    display->show(screen);
    display->close(screen);
    return 0;
}

// While the terminal is too small a notice says what is needed instead of a
// clipped screen; once it is large enough the screen is drawn in full.
TEST(CursesDisplay, SmallTerminalShowsTheSizeNeededUntilResized) {
    bool resized = false;
    PtyRun run = runOnPty(60, 20, drawUntilResized, [&](int master, const std::string& output) {
        if (resized || output.find("Please make it larger") == std::string::npos)
            return;
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 30;
        ioctl(master, TIOCSWINSZ, &size);  // the child, in the foreground, gets SIGWINCH
        resized = true;
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    ASSERT_EQ(WEXITSTATUS(run.status), 0) << "status 4: the resize was not seen";
    const std::size_t notice = run.output.find("60 x 20");
    ASSERT_NE(notice, std::string::npos) << run.output;
    // Nothing of the screen before the resize; all of it after, then the final text.
    const std::size_t firstEdge = run.output.find("edge!");
    EXPECT_GT(firstEdge, notice);
    EXPECT_EQ(count(run.output, "edge!"), 2u);
    EXPECT_EQ(count(run.output, "Kapcsol"), 2u);
    EXPECT_EQ(count(run.output, "smaller than 80 x 25"), 1u);
}

// A resize that comes while a wait sleeps ends it: the signal goes to
// another thread here, so only the host waits' pipe can wake this one.
int waitThroughAResize() {
    useTerminal("xterm-256color");
    auto display = platform::openCursesDisplay();
    if (!display)
        return 3;
    platform::openTerminationPipe();
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, SIGWINCH);
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGWINCH);
    });
    pthread_sigmask(SIG_BLOCK, &only, nullptr);  // the sender thread takes it
    const auto began = std::chrono::steady_clock::now();
    // Woken by the resize, not by the wait's bound (both loose for a loaded machine).
    platform::waitForEvents(nullptr, 0, std::chrono::seconds(30));
    const bool soon = std::chrono::steady_clock::now() - began < std::chrono::seconds(10);
    sender.join();
    const bool seen = display->needsShowing();
    platform::TextScreen blank;
    display->close(blank);
    return !seen ? 4 : soon ? 0 : 5;
}

TEST(CursesDisplay, AResizeWakesAWaitAtOnce) {
    PtyRun run = runOnPty(100, 30, waitThroughAResize);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << "4: the resize was not seen; 5: the wait slept on";
}

TEST(CursesDisplay, OnlyWhereStandardInputAndOutputAreATerminalWithCursorAddressing) {
    struct Case {
        const char* term;
        bool outputToPipe;
        int expected;  // 0 curses, 3 none
    };
    const Case cases[] = {
        {"xterm-256color", false, 0},        {"tmux", false, 0},         {"dumb", false, 3}, {"", false, 3},
        {"no-such-terminal-kind", false, 3}, {"xterm-256color", true, 3}};
    for (const Case& c : cases) {
        PtyRun run = runOnPty(80, 25, [&] {
            useTerminal(c.term);
            if (c.outputToPipe) {
                int fds[2];
                if (pipe(fds) != 0)
                    return 4;
                dup2(fds[1], STDOUT_FILENO);
            }
            return platform::openCursesDisplay() ? 0 : 3;
        });
        ASSERT_TRUE(WIFEXITED(run.status)) << c.term;
        EXPECT_EQ(WEXITSTATUS(run.status), c.expected) << c.term << (c.outputToPipe ? " into a pipe" : "");
    }
}

}  // namespace
