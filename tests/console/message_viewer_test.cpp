// The message viewer against small message files: markers, paging, the
// prompts and their keys, and the damaged and missing file.
#include "console/message_viewer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "console/screen_routines.h"
#include "driver/run.h"
#include "driver/run_settings.h"
#include "platform/screen/console.h"
#include "support/fake_platform.h"

namespace {

const std::string pagePrompt = "press space button to continue or esc to exit";
const std::string finalPrompt = "Press a key to continue ....";

// "line a" to "line b" as the file holds them and as the log shows them.
std::string fileLines(int a, int b) {
    std::string text;
    for (int i = a; i <= b; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    return text;
}
std::string logLines(int a, int b) {
    std::string text;
    for (int i = a; i <= b; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

// The text is copied into a string of its own, since the buffer ends with this call.
std::string rowText(int row) {
    std::array<char, platform::screenColumns> buffer{};
    return std::string(platform::trimmedRow(platform::screen(), row, buffer));
}

// Rows 1, 2, ... hold `rows`, every other row is blank.
void expectScreen(const std::vector<std::string>& rows) {
    // Rows count from 1 and the list from 0, so rows[0] is row 1; an empty list asks for a blank
    // screen.
    for (int row = 1; row <= platform::screenRows; ++row) {
        const std::size_t i = static_cast<std::size_t>(row - 1);
        EXPECT_EQ(rowText(row), i < rows.size() ? rows[i] : "") << "row " << row;
    }
}

struct Viewer : ::testing::Test {
    fake::FakePlatform fake;
    std::vector<fake::Event> alarm;  // the events of one soundAlarm

    // The alarm is recorded once by itself and the events are cleared, so a test that compares
    // fake.events with it sees only what showMessage caused.
    void SetUp() override {
        kfetch::soundAlarm();
        alarm = fake.events;
        fake.events.clear();
        kfetch::bindMessageFile("c:\\Korvo\\Khelp.txt");
    }

    // The keys must be typed ahead, because showMessage reads them before it returns. A test that
    // does not call this has no message file at all.
    void show(const std::string& file, int n, const std::string& keys) {
        fake.writeFile("Korvo/Khelp.txt", file);
        fake.typeKeys(keys);
        kfetch::showMessage(static_cast<std::int16_t>(n));
    }
};

// ---- the text of a block ----------------------------------------------------------

struct Block {
    const char* name;
    std::string file;
    int n;
    // Without the blank line and the final prompt, which the test adds for every case.
    std::string shown;
};
// GoogleTest finds this overload through the namespace of its argument and prints the name instead
// of the bytes of the struct.
void PrintTo(const Block& c, std::ostream* os) { *os << c.name; }

// A block runs from the line that is exactly [n] to the line that is exactly [n+1]. For block 3,
// "[3] " and "[03]" do not start it, and [5] or a second [3] inside it is plain text. A line of
// 300 characters loses its last 45; they do not move to the next row. The literals with \x1A are
// split because a following hex digit such as 'c' would be read into the escape.
const Block blocks[] = {
    {"ExactMarkersOnly",
     "[3] \r\nA\r\n [3]\r\n[03]\r\nB\r\n[3]\r\nx\r\n[4] \r\n[04]\r\n[2]\r\n[3]\r\n[5]\r\ny\r\n[4]\r\nz\r\n", 3,
     "x\n[4] \n[04]\n[2]\n[3]\n[5]\ny\n"},
    {"EmptyBlock", "[3]\r\n[4]\r\nz\r\n", 3, ""},
    {"TwoDigitNumber", "[4]\r\nfour\r\n[40]\r\nforty\r\n[41]\r\n", 40, "forty\n"},
    {"MissingEndMarkerRunsOn", "[3]\r\na\r\n[5]\r\nb\r\n[6]\r\nc\r\n", 3, "a\n[5]\nb\n[6]\nc\n"},
    {"LastBlockNeedsNoEndMarker", "[39]\r\nx\r\n[40]\r\nlast", 40, "last\n"},
    {"CtrlZEndsTheFile",
     "[3]\r\na\r\nb\x1A"
     "c\r\n[4]\r\n",
     3, "a\nb\n"},
    {"LongLineCutAt255", "[3]\r\n" + std::string(300, 'x') + "\r\nnext\r\n[4]\r\n", 3,
     std::string(255, 'x') + "\nnext\n"},
};

class BlockText : public Viewer, public ::testing::WithParamInterface<Block> {};

TEST_P(BlockText, ShowsTheBlockThenTheFinalPrompt) {
    const Block& c = GetParam();
    // Two keys for one prompt: the first answers it, and the second must be dropped too, so that
    // it cannot answer a later prompt.
    show(c.file, c.n, "kl");
    EXPECT_EQ(fake.log, c.shown + "\n" + finalPrompt);
    EXPECT_EQ(fake.events, alarm);
    EXPECT_EQ(fake.keysLeft(), 0u);
    // The cursor has its usual shape again once the message is over.
    EXPECT_EQ(platform::screen().cursorShape, 0x0607);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, BlockText, ::testing::ValuesIn(blocks),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- damaged files -----------------------------------------------------------------

struct Damaged {
    const char* name;
    std::string file;
};
void PrintTo(const Damaged& c, std::ostream* os) { *os << c.name; }

// A file counts as corrupt when no line is exactly [3], or when nothing can be read after that
// line. An empty block is different: there the [4] line still follows. With bare LF the whole file
// is one line, which matches no marker.
const Damaged damagedFiles[] = {
    {"EmptyFile", ""},
    {"NoStartMarker", "[2]\r\na\r\n[4]\r\nb\r\n"},
    {"StartMarkerOnLastLine", "a\r\n[3]\r\n"},
    {"StartMarkerOnLastLineWithoutLineEnd", "a\r\n[3]"},
    {"LfLineEndsReadAsOneLine", "[3]\na\n[4]\n"},
    {"CtrlZRightAfterStartMarker",
     "[3]\r\n\x1A"
     "a\r\n[4]\r\n"},
};

class DamagedFile : public Viewer, public ::testing::WithParamInterface<Damaged> {};

TEST_P(DamagedFile, SaysCorruptAndReturnsAfterAKey) {
    show(GetParam().file, 3, "ab");
    EXPECT_EQ(fake.log, "Corrupt Khelp.txt\n\nPress a key to continue\n");
    // The log has the text as written; the screen shows it in the work window, whose first cell is
    // column 2 of row 2, hence the empty row 1 and the leading blanks.
    expectScreen({"", " Corrupt Khelp.txt", "", " Press a key to continue"});
    EXPECT_EQ(fake.keysLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFile, ::testing::ValuesIn(damagedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- pages and their keys ---------------------------------------------------------

struct Paging {
    const char* name;
    int lines;         // lines of block 3 before the marker of 4
    std::string keys;  // typed ahead
    std::string log;
    std::vector<std::string> after;  // the screen at the end
};
void PrintTo(const Paging& c, std::ostream* os) { *os << c.name; }

const Paging pagings[] = {
    // The end marker is the 19th line read: a page prompt, then the final prompt alone.
    {"Block18", 18, " q", logLines(1, 18) + "\n" + pagePrompt + "\n" + finalPrompt, {"", finalPrompt}},
    {"Block19", 19, " q", logLines(1, 19) + "\n" + pagePrompt + "\n" + finalPrompt, {"", finalPrompt}},
    {"Block40",
     40,
     "  q",
     logLines(1, 19) + "\n" + pagePrompt + logLines(20, 38) + "\n" + pagePrompt + logLines(39, 40) + "\n" + finalPrompt,
     {"line 39", "line 40", "", finalPrompt}},
    // Esc skips the rest and the final prompt; keys left over are dropped.
    {"EscAtFirstPrompt", 18, "\x1Bqr", logLines(1, 18) + "\n" + pagePrompt + "\n", {}},
    // Keys other than Space and Esc are dropped at a page prompt.
    {"OtherKeysDropped",
     40,
     "xy z\x1B",
     logLines(1, 19) + "\n" + pagePrompt + logLines(20, 38) + "\n" + pagePrompt + "\n",
     {}},
};

class Pages : public Viewer, public ::testing::WithParamInterface<Paging> {};

TEST_P(Pages, PromptAfterEvery19LinesRead) {
    const Paging& c = GetParam();
    // "intro" and the [3] line do not count towards the 19: 18 lines and the end marker alone
    // bring up the first page prompt. "after" lies behind the marker and must not show.
    show("intro\r\n[3]\r\n" + fileLines(1, c.lines) + "[4]\r\nafter\r\n", 3, c.keys);
    EXPECT_EQ(fake.log, c.log);
    expectScreen(c.after);
    EXPECT_EQ(fake.keysLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Blocks, Pages, ::testing::ValuesIn(pagings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Viewer, ShortBlockAndFinalPromptStandInTheWorkWindow) {
    platform::writeText(std::string(1999, 'x'));  // all but the last cell, so nothing scrolls
    show("[3]\r\none\r\ntwo\r\n[4]\r\n", 3, "k");
    const std::string frame(80, 'x');
    const std::string side = "x" + std::string(78, ' ') + "x";
    // Each row is the frame's x, the text and the rest of a blank row: "xone" takes 4 cells, and
    // side.substr(4) fills the other 76.
    std::vector<std::string> rows{frame, "xone" + side.substr(4), "xtwo" + side.substr(4), side,
                                  "x" + finalPrompt + side.substr(1 + finalPrompt.size())};
    // Blank rows fill up to row 23, the window's last. Rows 24 and 25 keep their x, the last one
    // only 79 of them, as its final cell was never written.
    rows.resize(23, side);
    rows.push_back(frame);
    rows.push_back(std::string(79, 'x'));
    expectScreen(rows);
}

// ---- the file cannot be opened ----------------------------------------------------

TEST_F(Viewer, FileThatCannotBeOpenedEndsTheRunThroughAbortRun) {
    // The settings are global, so they are set afresh here lest another test's values reach the
    // exit.
    kfetch::settings = kfetch::RunSettings{};
    kfetch::settings.skipSelectorRelease = true;
    fake.typeKeys("ab");

    // No file was written, so opening fails and showMessage ends the run with status 1 instead of
    // returning.
    EXPECT_EQ(fake::runToEnd([] { kfetch::showMessage(3); }), 1);
    EXPECT_EQ(fake.log, "\nError while opening Khelp.txt !\nPress a key to continue\nc:\\Korvo\\Khelp.txt\n\n\n" +
                            std::string(kfetch::closingBanner));
    // The alarm sounds twice, then comes one delay of 2000 ms before the end.
    std::vector<fake::Event> expected = alarm;
    expected.insert(expected.end(), alarm.begin(), alarm.end());
    expected.push_back({fake::Event::delay, 2000});
    EXPECT_EQ(fake.events, expected);
    EXPECT_EQ(fake.keysLeft(), 0u);
}

}  // namespace
