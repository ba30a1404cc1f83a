/*
 * Drives the plain display through a pipe and compares the bytes that come out, so lines, prompts
 * and closing are checked as a reader of redirected output gets them. The table test runs each
 * case on a fresh display and reads the pipe after the display is gone. The last test reads while
 * the display is still open, which shows that a prompt is not held back until its line ends.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/posix/terminal.h"
#include "platform/screen/text_screen.h"

namespace {

// Runs `steps` on a plain display writing into a pipe; returns what it wrote.
std::string output(const std::function<void(platform::Display&)>& steps) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    {
        auto display = platform::makePlainDisplay(fds[1]);
        // Nothing reads yet, so the steps must write less than the pipe holds or they would block.
        steps(*display);
    }
    // While this write end is open, the read loop below never meets end of file.
    close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, n);
    close(fds[0]);
    return text;
}

TEST(PlainDisplay, LinesAsUtf8) {
    platform::TextScreen screen;
    struct Case {
        const char* name;
        std::function<void(platform::Display&)> steps;
        std::string expected;
    };
    const Case cases[] = {
        {"line",
         [](platform::Display& d) {
             // The literal is broken after \xA2 because a hex escape takes in each hex digit that
             // follows, and d is one.
             d.text(
                 "Kapcsol\xA2"
                 "d\xA0s a k\x94t\x94g\x82phez ");
             d.text(">>>>");
             d.lineBreak();
         },
         "Kapcsolódás a kötögéphez >>>>\n"},
        {"control bytes as glyphs",
         [](platform::Display& d) {
             d.text("\x1b\x01\x0d");
             d.lineBreak();
         },
         "←☺♪\n"},
        {"empty lines",
         [](platform::Display& d) {
             d.lineBreak();
             d.lineBreak();
         },
         "\n\n"},
        {"partial line ended at close",
         [&](platform::Display& d) {
             d.text("Saving");
             d.close(screen);
         },
         "Saving\n"},
        {"prompt shown before a wait, then continued",
         [&](platform::Display& d) {
             d.text("Press");
             d.show(screen);
             d.text(" space");
             d.lineBreak();
             d.close(screen);
         },
         "Press space\n"},
        {"prompt left open at close",
         [&](platform::Display& d) {
             d.text("Press");
             d.show(screen);
             d.close(screen);
         },
         "Press\n"},
        {"nothing open at close",
         [&](platform::Display& d) {
             d.text("a");
             d.lineBreak();
             d.close(screen);
             // A second close must add no further line end.
             d.close(screen);
         },
         "a\n"},
        {"no bell into a pipe", [](platform::Display& d) { d.bell(); }, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(output(c.steps), c.expected) << c.name;
}

TEST(PlainDisplay, PromptReachesTheOutputBeforeTheLineEnds) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto display = platform::makePlainDisplay(fds[1]);
    platform::TextScreen screen;
    display->text("Press space button.....");
    display->show(screen);
    // With a non-blocking read, a held-back prompt fails the test at once rather than hanging it.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buffer[64];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, n), "Press space button.....");
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
