// The notice in place of a screen smaller than 80 x 25: every line fits,
// and as much of the text as the screen can hold is shown.
#include "platform/screen/size_notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SizeNotice, FitsEveryScreen) {
    struct Case {
        int width, height;
        const char* needs;  // text the notice must hold
    };
    // The first two sizes miss the needed 80 x 25 by one column and by one row. "80 x 25 needed"
    // has 14 characters and so just fills the 14 x 1 screen, while a single cell has room only for
    // the "8".
    const Case cases[] = {
        {79, 25, "this one is 79 x 25"},
        {80, 24, "this one is 80 x 24"},
        {60, 20, "at least 80 x 25"},
        {20, 6, "80 x 25"},
        {20, 1, "80 x 25 needed"},
        {14, 1, "80 x 25 needed"},
        {5, 4, "80 x"},
        {1, 1, "8"},
    };
    for (const char* what : {"terminal", "console window"}) {
        for (const Case& c : cases) {
            const std::vector<std::string> lines = platform::sizeNotice(what, c.width, c.height);
            std::string joined;
            for (const std::string& line : lines) {
                EXPECT_LE(line.size(), static_cast<std::size_t>(c.width))
                    << c.width << " x " << c.height << ": " << line;
                EXPECT_FALSE(line.empty());
                // Lines are joined with blanks so that a phrase wrapped between two words can
                // still be found.
                joined += line + " ";
            }
            EXPECT_GE(lines.size(), 1u);
            EXPECT_LE(lines.size(), static_cast<std::size_t>(c.height)) << c.width << " x " << c.height;
            // Only from 20 x 6 up must the notice also name the actual size; smaller screens are
            // held to the text in `needs` alone.
            if (c.width >= 20 && c.height >= 6)
                EXPECT_NE(joined.find(std::to_string(c.width) + " x " + std::to_string(c.height)), std::string::npos)
                    << joined;
            if (c.width >= 60)
                EXPECT_NE(joined.find(what), std::string::npos) << joined;
            EXPECT_NE(joined.find(c.needs), std::string::npos) << c.width << " x " << c.height << ": " << joined;
        }
    }
    // With no columns no line can fit, so the result is an empty list and not a list of empty
    // lines.
    EXPECT_TRUE(platform::sizeNotice("terminal", 0, 25).empty());
}

}  // namespace
