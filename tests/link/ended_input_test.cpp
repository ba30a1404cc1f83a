// Whole runs with standard input at its end (a file or pipe that has ended):
// waits that need a key go on as Space would, the transfer is never
// cancelled by it, and the run ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/message_viewer.h"
#include "driver/run.h"
#include "driver/run_settings.h"
#include "link/program_writer.h"
#include "link/link_run.h"

namespace {

using linktest::LinkRun;
using linktest::programOf;
using linktest::shown;

struct Case {
    const char* name;
    const char* commandTail;
    bool outputExists;
    int message;  // the message shown, 0 none
    bool saved;
};

TEST(EndedInput, RunsGoOnAsSpaceWouldAndEnd) {
    const Case cases[] = {
        {"a received program", "OUT.TXT COM1: 9600", false, 0, true},
        {"an existing output file", "OUT.TXT COM1: 9600", true, 10, false},
        {"a bad selector option", "OUT.TXT COM1: 9600 /7", false, 39, false},
        {"a bad line speed", "OUT.TXT COM1: 1234", false, 25, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRun r;
        // Pauses longer than any key wait step, before "*" and inside the program.
        r.machine.script.wakeUpReply = {{'*', 20'000, 0}};
        std::vector<sim::LineByte> program = sim::lineBytes(programOf(300));
        program[150].statusReads = 30'000;
        r.machine.script.requestReply = program;
        if (c.outputExists)
            r.fake.writeFile("OUT.TXT", "old");
        r.fake.endInputAfterKeys();

        EXPECT_EQ(r.run(c.commandTail), 1);

        EXPECT_FALSE(shown(r.fake.log, 30)) << "the end of input is no key on the line";
        if (c.message != 0) {
            EXPECT_TRUE(shown(r.fake.log, c.message));
        }
        if (c.saved) {
            EXPECT_EQ(r.fake.readFile("OUT.TXT"), programOf(300));
            EXPECT_NE(r.fake.log.find(kfetch::spacePrompt), std::string::npos);
        }
        if (c.outputExists) {
            EXPECT_EQ(r.fake.readFile("OUT.TXT"), "old");
        } else if (!c.saved) {
            EXPECT_FALSE(r.fake.exists("OUT.TXT"));
        }
        EXPECT_EQ(r.fake.inputEndNotes, 1);
        EXPECT_EQ(sim::bytesNotTaken(r.machine), 0u);
    }
}

// The shipped usage text runs over more than one page: each page prompt
// and the final prompt pass.
TEST(EndedInput, PagePromptsOfTheUsageTextPass) {
    LinkRun r;
    r.fake.installMessageFile();
    r.fake.endInputAfterKeys();

    EXPECT_EQ(r.run(""), 1);

    EXPECT_NE(r.fake.log.find(kfetch::pagePrompt), std::string::npos);
    EXPECT_NE(r.fake.log.find(kfetch::finalPrompt), std::string::npos);
    EXPECT_NE(r.fake.log.find(kfetch::closingBanner), std::string::npos);
    EXPECT_EQ(r.fake.inputEndNotes, 1);
}

}  // namespace
