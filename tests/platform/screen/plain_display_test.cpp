// The plain display over a recording output: what is written, in which
// writes, with each host's line end.
#include "platform/screen/plain_display.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/screen/text_screen.h"

namespace {

// Keeps one entry for each call of the write function, so that tests can check where one write
// ends and the next begins, not just the joined text.
struct Recorded {
    std::vector<std::string> writes;
    int restores = 0;
};

// The display's callbacks hold a reference to `r`, so `r` must outlive the display. The tests
// declare it first, which means it is destroyed last.
std::unique_ptr<platform::Display> recordingDisplay(Recorded& r, const std::string& lineEnd, bool terminal) {
    platform::PlainOutput output;
    output.write = [&r](std::string_view bytes) { r.writes.emplace_back(bytes); };
    output.lineEnd = lineEnd;
    // Captured by value, since the parameter is gone by the time the display asks.
    output.takesBell = [terminal] { return terminal; };
    output.restoreModes = [&r] { ++r.restores; };
    return platform::makePlainDisplay(std::move(output));
}

// Writes joined by '|', with "E" standing for the line end.
std::string shape(const Recorded& r, const std::string& lineEnd) {
    // For the line end CR LF, the writes "Press" and " space\r\n" become "Press| spaceE". The same
    // expected text can therefore serve both line ends.
    std::string text;
    for (const std::string& w : r.writes) {
        if (!text.empty())
            text += '|';
        // The index moves on by a whole line end or by one character. `lineEnd` must not be empty,
        // as an empty one would match everywhere and the loop would never advance.
        for (std::size_t i = 0; i < w.size();) {
            // Only the complete line end counts. With CR LF, a CR or LF by itself is copied as it
            // is and stays visible to the caller.
            if (w.compare(i, lineEnd.size(), lineEnd) == 0) {
                text += 'E';
                i += lineEnd.size();
            } else {
                text += w[i++];
            }
        }
    }
    return text;
}

TEST(PlainDisplay, LinesAndWhenTheyAreWritten) {
    platform::TextScreen screen;
    struct Case {
        const char* name;
        std::function<void(platform::Display&)> steps;
        std::string writes;  // as shape() gives them
    };
    // The steps are stored here and run later. Those that show or close the display refer to
    // `screen`, which is why it is declared before the table.
    const Case cases[] = {
        {"a line in one write",
         [](platform::Display& d) {
             d.text("Kapcsol\xA2");
             d.text(" >>");
             d.lineBreak();
         },
         "Kapcsoló >>E"},
        {"control bytes as glyphs",
         [](platform::Display& d) {
             d.text("\x1b\x01\x0d");
             d.lineBreak();
         },
         "←☺♪E"},
        {"empty lines",
         [](platform::Display& d) {
             d.lineBreak();
             d.lineBreak();
         },
         "E|E"},
        {"nothing before a line ends",
         [](platform::Display& d) {
             d.text("a");
             d.text("b");
         },
         ""},
        {"an open line shown before a wait",
         [&](platform::Display& d) {
             d.text("Press");
             d.show(screen);
         },
         "Press"},
        {"showing nothing writes nothing", [&](platform::Display& d) { d.show(screen); }, ""},
        {"a shown prompt continued",
         [&](platform::Display& d) {
             d.text("Press");
             d.show(screen);
             d.text(" space");
             d.lineBreak();
         },
         "Press| spaceE"},
        {"a line left open ended at close",
         [&](platform::Display& d) {
             d.text("Saving");
             d.close(screen);
         },
         "SavingE"},
        {"a shown prompt ended at close",
         [&](platform::Display& d) {
             d.text("Press");
             d.show(screen);
             d.close(screen);
         },
         "Press|E"},
        {"nothing open at close, closed twice",
         [&](platform::Display& d) {
             d.text("a");
             d.lineBreak();
             d.close(screen);
             d.close(screen);
         },
         "aE"},
    };
    // Both line ends are tried on any platform, because the display takes its line end from the
    // output it is given.
    for (const std::string lineEnd : {"\n", "\r\n"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (lineEnd == "\n" ? " (LF)" : " (CR LF)"));
            Recorded r;
            // A fresh display and record for each case, so that a line left open by one case
            // cannot run into the next.
            auto display = recordingDisplay(r, lineEnd, false);
            c.steps(*display);
            const std::string written = shape(r, lineEnd);
            EXPECT_EQ(written, c.writes);
            // shape() has replaced the proper line ends by then, so a CR or LF still present is a
            // wrong one. If CR LF were written where LF is expected, the CR would be left over.
            EXPECT_EQ(written.find_first_of("\r\n"), std::string::npos) << "no line end but the host's";
        }
    }
}

// Making the display must not restore anything. The first close does it, and a second close must
// leave the count at 1.
TEST(PlainDisplay, CloseGivesTheModesBackOnce) {
    platform::TextScreen screen;
    Recorded r;
    auto display = recordingDisplay(r, "\n", false);
    EXPECT_EQ(r.restores, 0);
    display->close(screen);
    display->close(screen);
    EXPECT_EQ(r.restores, 1);
}

TEST(PlainDisplay, ABellOnlyWhereTheOutputSoundsIt) {
    for (bool terminal : {false, true}) {
        Recorded r;
        auto display = recordingDisplay(r, "\n", terminal);
        display->bell();
        // Where the output sounds it, the bell is a single write of its own with no line end.
        // Elsewhere there is no write at all, not even an empty one.
        EXPECT_EQ(r.writes, terminal ? std::vector<std::string>{"\a"} : std::vector<std::string>{}) << terminal;
    }
    Recorded r;
    // Only `write` is set here; bell() has to cope with a missing `takesBell` by staying silent.
    platform::PlainOutput output;
    output.write = [&r](std::string_view bytes) { r.writes.emplace_back(bytes); };
    // The display is a temporary that is destroyed at the end of this statement, so the check
    // below also covers what its destruction might write.
    platform::makePlainDisplay(std::move(output))->bell();
    EXPECT_TRUE(r.writes.empty()) << "no bell test: no bell";
}

}  // namespace
