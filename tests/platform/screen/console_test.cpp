/*
 * Exercises the console calls for text, colours, windows, keys, delays and tones against a fake
 * platform that supplies the input and records what comes out. Each test creates its FakePlatform
 * first and counts on it for a fresh start, such as attribute 0x07 and the full 80 by 25 window.
 * Text tests compare cells of the shared screen() with the plain log. The key tests, which make up
 * the second half, count waits, notices and screen updates to tell a sleeping key test from a
 * polling one.
 */
#include "platform/screen/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ports/ports.h"
#include "platform/process/process.h"
#include "support/fake_platform.h"

namespace {

using fake::Event;
using platform::screen;

// Takes both end columns into the result. Rows and columns count from 1 on the whole screen,
// whatever window is set, and attributes are left out.
std::string rowText(int row, int from, int to) {
    std::string text;
    for (int column = from; column <= to; ++column)
        text += static_cast<char>(screen().at(column, row).ch);
    return text;
}

TEST(ConsoleState, StartsWithTheWholeScreenAndLightGrey) {
    fake::FakePlatform fake;
    EXPECT_EQ(screen().left, 1);
    EXPECT_EQ(screen().top, 1);
    EXPECT_EQ(screen().right, 80);
    EXPECT_EQ(screen().bottom, 25);
    EXPECT_EQ(screen().attr, 0x07);
    EXPECT_TRUE(platform::breakKeyEnabled());
    EXPECT_EQ(platform::biosReadCursorShape(), 0x0607);
}

// The steps of a case run one after another on the same attribute, since what a colour call keeps
// from the earlier ones matters as much as what it sets.
TEST(ConsoleColours, AttributeAfterEachSequence) {
    struct Step {
        bool background;  // setTextBackground, else setTextColor
        int colour;
    };
    struct Case {
        std::vector<Step> steps;
        std::uint8_t attr;
    };
    // The low four bits hold the text colour, the next three the background and 0x80 the blink. A
    // text colour above 15 turns blink on: 20 is 16 + 4 and gives 0x84. One up to 15 turns it off
    // again, as in the second case. A background call changes only its own bits: 0x8A with
    // background 4 becomes 0xCA.
    const Case cases[] = {
        {{{false, 10 + 128}, {true, 0}}, 0x8A},
        {{{false, 10 + 128}, {true, 0}, {false, 7}}, 0x07},
        {{{false, 15 + 128}}, 0x8F},
        {{{false, 16}}, 0x80},
        {{{false, 20}}, 0x84},
        {{{false, 15}}, 0x0F},
        {{{true, 1}, {false, 10 + 128}}, 0x9A},  // the background stays
        {{{false, 10 + 128}, {true, 4}}, 0xCA},  // text colour and blink stay
        {{{false, 14}, {true, 7}, {true, 0}}, 0x0E},
    };
    for (const Case& c : cases) {
        // A new fake for each case brings the attribute back to 0x07, from which the expected
        // values are worked out.
        fake::FakePlatform fake;
        std::string trace;
        for (const Step& step : c.steps) {
            if (step.background)
                platform::setTextBackground(step.colour);
            else
                platform::setTextColor(step.colour);
            trace += (step.background ? " background " : " colour ") + std::to_string(step.colour);
        }
        EXPECT_EQ(screen().attr, c.attr) << "after" << trace;
    }
}

TEST(ConsoleText, WritesInTheCurrentAttributeAndLogsThePlainText) {
    fake::FakePlatform fake;
    platform::setTextColor(10 + 128);
    platform::setTextBackground(0);
    platform::writeText(">>>>");
    platform::setTextColor(7);
    platform::writeLine(" ok");
    EXPECT_EQ(rowText(1, 1, 7), ">>>> ok");
    EXPECT_EQ(screen().at(1, 1).attr, 0x8A);
    EXPECT_EQ(screen().at(4, 1).attr, 0x8A);
    // Column 5 is the space before "ok", written after the change to colour 7, so the earlier
    // cells keep 0x8A while this one has 0x07.
    EXPECT_EQ(screen().at(5, 1).attr, 0x07);
    EXPECT_EQ(screen().cursorColumn, 1);
    EXPECT_EQ(screen().cursorRow, 2);
    EXPECT_EQ(fake.log, ">>>> ok\n");
}

// Inside the window the text starts at column 2, row 2. The first writeLine moves to row 3, the
// empty one to row 4, so "c" lands at column 2 of row 4 and leaves the cursor at column 3.
TEST(ConsoleText, WriteLineWithEmptyTextWritesTheLineBreakAlone) {
    fake::FakePlatform fake;
    platform::setWindow(2, 2, 79, 23);
    platform::writeText("ab");
    platform::writeLine();
    platform::writeLine("");
    platform::writeText("c");
    EXPECT_EQ(rowText(2, 2, 3), "ab");
    EXPECT_EQ(rowText(3, 1, 80), std::string(80, ' '));
    EXPECT_EQ(rowText(4, 2, 2), "c");
    EXPECT_EQ(screen().cursorColumn, 3);
    EXPECT_EQ(screen().cursorRow, 4);
    EXPECT_EQ(fake.log, "ab\n\nc");
}

TEST(ConsoleText, SetWindowAndClearWindowPutTheCursorAtTheTopLeft) {
    fake::FakePlatform fake;
    platform::writeText("outside");
    platform::setWindow(2, 2, 79, 23);
    EXPECT_EQ(screen().cursorColumn, 2);
    EXPECT_EQ(screen().cursorRow, 2);
    platform::writeLine("one");
    platform::writeText("two");
    platform::setTextBackground(1);
    platform::clearWindow();
    EXPECT_EQ(screen().cursorColumn, 2);
    EXPECT_EQ(screen().cursorRow, 2);
    // The cleared cells take the current attribute, background 1 over text colour 7, which is
    // 0x17. The two corners show that the whole window is filled.
    EXPECT_EQ(screen().at(2, 2), (platform::Cell{' ', 0x17}));
    EXPECT_EQ(screen().at(79, 23), (platform::Cell{' ', 0x17}));
    EXPECT_EQ(rowText(1, 1, 7), "outside");
    EXPECT_EQ(screen().at(1, 1).attr, 0x07);
    // Just outside the lower right corner; clearing must stop at the window's edge.
    EXPECT_EQ(screen().at(80, 24).attr, 0x07);
}

// A delay of zero must leave no event at all, not an event of length 0, while the largest 16-bit
// value has to arrive in one piece.
TEST(ConsoleDelay, ZeroRecordsNoDelay) {
    fake::FakePlatform fake;
    platform::delayMs(0);
    EXPECT_TRUE(fake.events.empty());
    platform::delayMs(1);
    platform::delayMs(65535);
    EXPECT_EQ(fake.delays(), (std::vector<unsigned>{1, 65535}));
}

TEST(ConsoleTones, StartAndStopReachTheSpeaker) {
    fake::FakePlatform fake;
    platform::startTone(400);
    platform::delayMs(20);
    platform::stopTone();
    const std::vector<Event> expected = {{Event::toneStart, 400}, {Event::delay, 20}, {Event::toneStop, 0}};
    EXPECT_EQ(fake.events, expected);
}

TEST(ConsoleKeys, KeyPressedDoesNotConsume) {
    fake::FakePlatform fake;
    EXPECT_FALSE(platform::keyPressed());
    fake.typeKeys(" \x1B");
    EXPECT_TRUE(platform::keyPressed());
    EXPECT_TRUE(platform::keyPressed());
    EXPECT_EQ(platform::readKey(), 0x20);
    EXPECT_TRUE(platform::keyPressed());
    EXPECT_EQ(platform::readKey(), 0x1B);
    EXPECT_FALSE(platform::keyPressed());
    EXPECT_EQ(fake.keysLeft(), 0u);
}

// Such a key takes two reads. Between them the scan code counts as a waiting key, and the "a"
// typed afterwards proves that the pair is exactly two values long.
TEST(ConsoleKeys, KeysWithoutACharacterGiveZeroThenTheScanCode) {
    struct Case {
        const char* name;
        std::uint8_t scan;
    };
    const Case cases[] = {
        {"Up", 0x48},   {"Down", 0x50}, {"Left", 0x4B}, {"Right", 0x4D}, {"Home", 0x47}, {"End", 0x4F},
        {"PgUp", 0x49}, {"PgDn", 0x51}, {"Ins", 0x52},  {"Del", 0x53},   {"F1", 0x3B},   {"F10", 0x44},
    };
    for (const Case& c : cases) {
        fake::FakePlatform fake;
        fake.typeKey({0, c.scan});
        fake.typeKeys("a");
        EXPECT_EQ(platform::readKey(), 0) << c.name;
        EXPECT_TRUE(platform::keyPressed()) << c.name << ": the scan code is waiting";
        EXPECT_EQ(platform::readKey(), c.scan) << c.name;
        EXPECT_EQ(platform::readKey(), 'a') << c.name;
    }
}

int hookCalls = 0;
void countHook() { ++hookCalls; }

// Both ways of looking at the keyboard have to end the run, with status 255, one call of the hook
// and no error address.
TEST(ConsoleBreakKey, CtrlCEndsTheRunWhileTheBreakKeyIsOn) {
    for (bool byKeyPressed : {false, true}) {
        fake::FakePlatform fake;
        hookCalls = 0;
        platform::setExitHook(countHook);
        // The literal is split because "a" is a hexadecimal digit and would otherwise be read as
        // part of the escape.
        fake.typeKeys(
            "\x03"
            "a");
        const int status = fake::runToEnd([&] {
            if (byKeyPressed)
                platform::keyPressed();
            else
                platform::readKey();
        });
        EXPECT_EQ(status, 255) << (byKeyPressed ? "keyPressed" : "readKey");
        EXPECT_EQ(hookCalls, 1) << "the exit hook runs at a Ctrl-C end";
        EXPECT_FALSE(platform::errorAddress().set());
    }
}

// With the break key off, the same byte is an ordinary key: it is reported, read once and then
// gone.
TEST(ConsoleBreakKey, CtrlCIsTheKeyThreeAfterDisableBreakKey) {
    fake::FakePlatform fake;
    platform::disableBreakKey();
    EXPECT_FALSE(platform::breakKeyEnabled());
    fake.typeKeys("\x03");
    EXPECT_TRUE(platform::keyPressed());
    EXPECT_EQ(platform::readKey(), 3);
    EXPECT_FALSE(platform::keyPressed());
}

TEST(ConsoleCursor, BiosShapeWordIsKeptAsSet) {
    fake::FakePlatform fake;
    for (std::uint16_t shape : {0x2000, 0x0D0E, 0x0607, 0x2607}) {
        platform::biosSetCursorShape(shape);
        EXPECT_EQ(platform::biosReadCursorShape(), shape);
    }
}

// A key test that follows an empty one with nothing else between belongs to
// a wait for a key and may sleep; with a port access, a delay or output
// between, it must not (the transfer's status reads keep their pace).
TEST(ConsoleKeyWaits, OnlyATestThatFollowsAnEmptyOneWithNothingBetweenSleeps) {
    // Each step runs before every key test, so it always stands between one empty test and the
    // next.
    struct Case {
        const char* between;
        void (*step)();
        bool sleeps;
    };
    const Case cases[] = {
        {"nothing", [] {}, true},
        {"a port read", [] { platform::readPort(0x3FD); }, false},
        {"a port write", [] { platform::writePort(0x378, 0x10); }, false},
        {"a delay", [] { platform::delayMs(1); }, false},
        {"text", [] { platform::writeText("."); }, false},
    };
    for (const Case& c : cases) {
        fake::FakePlatform fake;
        // The key turns up at the 50th test if the loop only polls, which is where the count of 50
        // for the cases that must not sleep comes from.
        fake.typeKeyAfterPolls(' ', 50);
        int tests = 0;
        do {
            c.step();
            // The upper bound ends the loop if the key never comes, so that the test fails instead
            // of hanging.
            ++tests;
        } while (!platform::keyPressed() && tests < 1000);
        EXPECT_TRUE(platform::keyPressed()) << c.between;
        if (c.sleeps) {
            // The first test finds nothing and returns at once; the second follows it directly,
            // sleeps and returns with the key. That makes two tests and one wait.
            EXPECT_EQ(tests, 2) << "the first test that could sleep lasts until the key";
            EXPECT_EQ(fake.keyWaits, 1) << c.between;
        } else {
            EXPECT_EQ(tests, 50) << c.between;
            EXPECT_EQ(fake.keyWaits, 0) << c.between;
        }
        EXPECT_EQ(platform::readKey(), ' ') << c.between;
    }
}

// readKey waits in the keyboard (one sleeping test per key), not by polling.
TEST(ConsoleKeyWaits, ReadKeyWaitsInTheKeyboard) {
    fake::FakePlatform fake;
    fake.typeKeys("a");
    EXPECT_EQ(platform::readKey(), 'a');
    // Far more polls than a sleeping read needs. keyWaits still goes up by only one for this key,
    // which together with the one for "a" makes two.
    fake.typeKeyAfterPolls('b', 1'000'000);
    EXPECT_EQ(platform::readKey(), 'b');
    EXPECT_EQ(fake.keyWaits, 2);
    EXPECT_EQ(fake.inputEndNotes, 0);
}

// Input that is not a terminal has ended: a wait that needs a key goes on as
// if Space had been pressed, after one notice; keys typed before the end
// still come first.
TEST(ConsoleKeyWaits, EndedInputGivesSpaceToWaitsThatNeedAKey) {
    fake::FakePlatform fake;
    platform::disableBreakKey();
    fake.typeKeys("x");
    fake.endInputAfterKeys();
    EXPECT_EQ(platform::readKey(), 'x');
    EXPECT_EQ(platform::readKey(), ' ');
    EXPECT_EQ(fake.inputEndNotes, 1);
    // The lower bound keeps Space from standing in at once, the upper one keeps a run with ended
    // input from stalling.
    EXPECT_GE(fake.keyWaitMs, 50u) << "Space stands in only after the wait has gone on a little";
    EXPECT_LT(fake.keyWaitMs, 1000u);

    // A keyPressed wait, then the keyboard emptied: one Space, then no more.
    while (!platform::keyPressed()) {
    }
    // The limit of 100 turns an endless supply of Space into a failed count instead of a loop that
    // never ends.
    int read = 0;
    while (platform::keyPressed() && read < 100) {
        EXPECT_EQ(platform::readKey(), ' ');
        ++read;
    }
    EXPECT_EQ(read, 1);
    EXPECT_EQ(platform::readKey(), ' ');
    EXPECT_EQ(fake.inputEndNotes, 1) << "the notice comes once";
}

// The time a wait has gone on starts afresh with each wait: an earlier wait
// that ended by output does not shorten the next one.
TEST(ConsoleKeyWaits, EachWaitGoesOnALittleBeforeSpaceStandsIn) {
    // The first test comes back empty and the next two count as waiting. The line of text then
    // closes that wait, so its time must not be credited to readKey.
    fake::FakePlatform fake;
    EXPECT_FALSE(platform::keyPressed());
    EXPECT_FALSE(platform::keyPressed());
    EXPECT_FALSE(platform::keyPressed());
    platform::writeLine("next prompt");
    fake.endInputAfterKeys();
    // Taken after the earlier wait, so the difference measures only the time spent in readKey.
    const unsigned long before = fake.keyWaitMs;
    EXPECT_EQ(platform::readKey(), ' ');
    EXPECT_GE(fake.keyWaitMs - before, 50u);
}

// Where a key cancels (key tests between port reads), the end of input is
// never a key.
TEST(ConsoleKeyWaits, EndedInputNeverCancelsAWaitOnTheLine) {
    fake::FakePlatform fake;
    platform::disableBreakKey();
    fake.endInputAfterKeys();
    bool cancelled = false;
    // The port read before each key test keeps it from counting as part of a wait, so no time
    // builds up towards a Space, however many rounds are run.
    for (int i = 0; i < 100'000 && !cancelled; ++i)
        cancelled = platform::readPort(0x3FD) != 0x01 && platform::keyPressed();
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(fake.keyWaits, 0);
    EXPECT_EQ(fake.inputEndNotes, 0);
}

// Loops that only empty the keyboard get no Space, even right after a wait
// and with output between two of them.
TEST(ConsoleKeyWaits, EmptyingTheKeyboardAtEndedInputFindsNoKey) {
    // The second test comes after output and so starts afresh. Only the third directly follows an
    // empty one, and a single such step must not be enough to bring a Space or the notice.
    fake::FakePlatform fake;
    platform::disableBreakKey();
    fake.endInputAfterKeys();
    EXPECT_FALSE(platform::keyPressed());
    platform::writeLine("closing");
    EXPECT_FALSE(platform::keyPressed());
    EXPECT_FALSE(platform::keyPressed()) << "a single step of a wait is not long enough for a stand-in";
    EXPECT_EQ(fake.inputEndNotes, 0);
}

// The screen is shown at a key test when it changed, or when the terminal
// wants it again (after a resize), and not otherwise.
TEST(ConsoleKeyWaits, KeyTestsShowTheScreenWhenItChangedOrTheTerminalWantsIt) {
    // The count goes to 1 for the new text and stays there through unchanged key tests, even with
    // a port read between them. A resize brings it to 2 without new text, and another one noticed
    // inside readKey brings it to 3, once for the whole wait.
    fake::FakePlatform fake;
    platform::writeText("x");
    platform::keyPressed();
    EXPECT_EQ(fake.shows, 1);
    platform::keyPressed();
    platform::readPort(0x3FD);
    platform::keyPressed();
    EXPECT_EQ(fake.shows, 1);
    fake.terminalResized = true;
    platform::keyPressed();
    EXPECT_EQ(fake.shows, 2);
    fake.terminalResized = true;
    fake.typeKeyAfterPolls('k', 1'000'000);
    EXPECT_EQ(platform::readKey(), 'k');
    EXPECT_EQ(fake.shows, 3);
}

}  // namespace
