// kfetch's plain-mode output, as it comes from its runs, read by kfetch-floor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "floor/outcome.h"

namespace {

// Ends without a newline, so what kfetch prints next may stand on the same line: a saved run
// closes the line first, a message follows straight on. The strings below are built from this one
// when the program starts, so it has to stay above them.
const std::string connect = "Kapcsol\u00f3d\u00e1s a k\u00f6t\u00f6g\u00e9phez >>>>";

const std::string savedRun = connect + "\nSaving...\n\n\nPress space button.....\n\n\nkfetch finished.\n";
const std::string switchBoxRun =
    connect +
    "The switch box did not answer the selection of the machine.\n\nCheck that the switch box is switched on,\n"
    "\nPress a key to continue ....\n\nkfetch finished.\n";
const std::string cancelledRun =
    connect +
    "The transfer was stopped by a key press.\n\nA key was pressed while kfetch was waiting\n"
    "\nPress a key to continue ....\n\nkfetch finished.\n";
// A run that fails before the connection line. The reason stands on kfetch's own line, and the
// run-time error line after it gives only a number.
const std::string busFailureRun =
    "kfetch: bus /tmp/nobus: cannot connect: No such file or directory\nRuntime error 162 at 0001:ADDF.\r\n";
const std::string fileErrorRun = connect + "\nSaving...\nDremo runtime error 101 (Disk write error) at 0000:1A2B.\r\n";
// A message longer than one screen: it stops at a page prompt, and the rest follows on the same
// line, right after "exit".
const std::string longMessageRun =
    connect +
    "Wrong serial port or line speed.\n\nline\nline\n\npress space button to continue or esc to exit"
    "more\n\nPress a key to continue ....\n\nkfetch finished.\n";

// The summary line up to its count of line errors, so that each case can add its own ending.
const std::string summary = "kfetch: COM1: 9600 8N1 /dev/pts/3: 2000 bytes received in 3.1 s, line errors: ";
// Has both "Saving..." and a normal finish, yet the file is not whole. Only the line that starts
// with "kfetch: incomplete:" tells.
const std::string cutRun = connect + "\nSaving...\n\n\nThe program was cut.\n" +
                           "kfetch: incomplete: 3 bytes came after the transfer had ended; the file is not whole\n" +
                           summary + "none\n\nkfetch finished.\n";

// Passes the output on in pieces, as reads from a pipe might cut it, and collects the prompts in
// the order they are found. The transcript carries the unfinished text from one piece to the next.
// The piece size must be at least 1, or the loop does not end; the last piece may be shorter.
std::vector<kfloor::Prompt> feedInPieces(kfloor::Transcript& t, const std::string& output, std::size_t piece) {
    std::vector<kfloor::Prompt> prompts;
    for (std::size_t at = 0; at < output.size(); at += piece)
        for (kfloor::Prompt p : kfloor::takeOutput(t, output.substr(at, piece)))
            prompts.push_back(p);
    return prompts;
}

TEST(Transcript, GivesEachPromptOnceHoweverTheOutputIsCut) {
    using P = kfloor::Prompt;
    // (output, prompts, machine answered, saved)
    const std::vector<std::tuple<std::string, std::vector<P>, bool, bool>> cases = {
        {savedRun, {P::space}, true, true},
        {switchBoxRun, {P::key}, false, false},
        {longMessageRun, {P::page, P::key}, false, false},
        {connect, {}, false, false},
        {busFailureRun, {}, false, false},
    };
    // Pieces of one byte cut through every prompt and through the accented letters, pieces of 7
    // cut at odd places, and a size past the end gives the whole output at once. All three must
    // give the same result.
    for (const auto& [output, prompts, answered, saved] : cases)
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, output.size() + 1}) {
            // New for every size, because it remembers the prompts it has already given.
            kfloor::Transcript t;
            EXPECT_EQ(feedInPieces(t, output, piece), prompts) << output << " in pieces of " << piece;
            EXPECT_EQ(t.answered, answered) << output;
            EXPECT_EQ(t.saved, saved) << output;
            EXPECT_EQ(t.prompts, prompts.size());
        }
}

// The word comes in the middle of a message's line here. Only kfetch's own "Saving..." shows that
// the machine answered.
TEST(Transcript, SavingInsideAMessageIsNoAnswer) {
    kfloor::Transcript t;
    kfloor::takeOutput(t, connect + "The machine stopped Saving the file.\n");
    EXPECT_FALSE(t.answered);
}

// Speed times seconds, without the margin, is 1,200,000 bits in each row, for example 9600 times
// 125. At the ten bits that a byte takes in 8N1 that is 120,000 bytes. The margin of 60 s is the
// same at every speed.
TEST(TransferBound, TheLongestProgramAtTheLineSpeedAndAMargin) {
    // (bit/s, seconds)
    const std::vector<std::pair<unsigned, unsigned>> cases = {
        {9600, 125 + 60}, {4800, 250 + 60}, {2400, 500 + 60}, {1200, 1000 + 60}, {600, 2000 + 60}, {300, 4000 + 60},
    };
    for (const auto& [speed, seconds] : cases)
        EXPECT_EQ(kfloor::transferBoundSeconds(speed), seconds) << speed;
}

// The address must have four digits on both sides of the colon, and a bracket that is opened must
// be closed. Otherwise the line does not count as a run-time error. The text in brackets is
// optional and comes back empty if missing.
TEST(RuntimeErrorLine, NumberAndText) {
    // (output, number or 0 for none, text)
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {busFailureRun, 162, ""},
        {fileErrorRun, 101, "Disk write error"},
        {"Dremo runtime error 2 (File not found) at 0000:1A2B.\r\n", 2, "File not found"},
        {"Runtime error 216 at 0000:0000.", 216, ""},
        {"Runtime error at 0000:0000.", 0, ""},
        {"Runtime error 216 at 0000:00.", 0, ""},
        {"Dremo runtime error 2 (File not found at 0000:1A2B.", 0, ""},
        {savedRun, 0, ""},
    };
    for (const auto& [output, number, text] : cases) {
        const auto error = kfloor::findRuntimeError(output);
        EXPECT_EQ(error ? error->number : 0, number) << output;
        EXPECT_EQ(error ? error->text : std::string(), text) << output;
    }
}

// Runs the whole way from output to verdict: the transcript reads the text, and classifyRun weighs
// it against what is known of the process.
TEST(RunOutcome, EachWayARunEnds) {
    using K = kfloor::OutcomeKind;
    // Status 1 ends good runs as well as failed ones, so the verdict cannot rest on the status
    // alone.
    const kfloor::ExitStatus one{false, 1};
    const kfloor::ExitStatus killed{true, 9};
    // The facts are filled in by position. As the expected details show, they are: whether the run
    // was cancelled, the seconds allowed for an answer, the seconds allowed for the program,
    // whether kfetch-floor was stopped, whether kfetch had to be ended, its exit status, whether
    // the file is there and, if given, whether the folder is gone.
    struct Case {
        std::string output;
        kfloor::RunFacts facts;
        K kind;
        std::string detail;
    };
    // The rows also fix which sign wins. A saved program stays saved when a stop request came, but
    // not when its file is gone, and an incomplete line outweighs even the prompt of a good run.
    // For error 162 the output has no text, so the verdict adds "Hardware failure" and the reason
    // from kfetch's line; error 101 brings its own text.
    const std::vector<Case> cases = {
        {savedRun, {false, 60, 0, false, false, one, true}, K::saved, ""},
        // The prompt came, but the file is gone: not saved.
        {savedRun,
         {false, 60, 0, false, false, one, false},
         K::failed,
         "kfetch saved the program, but no file is at the name now"},
        {cancelledRun, {true, 60, 0, false, false, one, false}, K::noAnswer, "no answer in 60 s; cancelled"},
        {connect + "\nSaving...\n" + cancelledRun.substr(connect.size()),
         {true, 60, 185, false, false, one, false},
         K::noAnswer,
         "answered, but its program had not come in 185 s; cancelled"},
        {switchBoxRun,
         {false, 60, 0, false, false, one, false},
         K::message,
         "The switch box did not answer the selection of the machine."},
        {longMessageRun, {false, 60, 0, false, false, one, false}, K::message, "Wrong serial port or line speed."},
        {busFailureRun,
         {false, 60, 0, false, false, kfloor::ExitStatus{false, 162}, false},
         K::runtimeError,
         "run-time error 162 (Hardware failure): bus /tmp/nobus: cannot connect: No such file or directory"},
        {fileErrorRun,
         {false, 60, 0, false, false, kfloor::ExitStatus{false, 101}, false},
         K::runtimeError,
         "run-time error 101 (Disk write error)"},
        {connect + "\nSaving...\n",
         {false, 60, 0, false, false, killed, false},
         K::failed,
         "kfetch was ended by signal 9"},
        {connect + "\nSaving...\n",
         {false, 60, 0, true, false, one, false},
         K::interrupted,
         "kfetch-floor was stopped; kfetch was ended"},
        {savedRun, {false, 60, 0, true, false, one, true}, K::saved, ""},
        {connect,
         {false, 60, 0, true, true, killed, false},
         K::interrupted,
         "kfetch-floor was stopped; kfetch did not end in order and was ended"},
        {connect, {false, 60, 0, false, true, killed, false}, K::failed, "kfetch did not end and was ended"},
        {"",
         {false, 60, 0, false, false, kfloor::ExitStatus{false, 3}, false},
         K::failed,
         "kfetch ended with status 3 and no result"},
        // SIGTERM from outside: kfetch ends in order with status 1 and only
        // its summary line, which is no message.
        {connect + "\nSaving...\n" + summary + "none\n",
         {false, 60, 0, false, false, one, false},
         K::failed,
         "kfetch ended with status 1 and no result"},
        {savedRun + summary + "none\n", {false, 60, 0, false, false, one, true}, K::saved, ""},
        {savedRun + summary + "2 parity, 1 framing\n",
         {false, 60, 0, false, false, one, true},
         K::saved,
         "line errors: 2 parity, 1 framing; the program may hold a wrong byte"},
        // Bytes after the transfer: not saved, whatever else came.
        {cutRun,
         {false, 60, 0, false, false, one, true},
         K::incomplete,
         "3 bytes came after the transfer had ended; the file is not whole"},
        {cutRun + "\nPress space button.....\n",
         {false, 60, 0, false, false, one, true},
         K::incomplete,
         "3 bytes came after the transfer had ended; the file is not whole"},
        {"", {false, 60, 0, false, false, one, false, true}, K::failed, "the folder of --into is gone"},
        {busFailureRun + summary + "none\n",
         {false, 60, 0, false, false, kfloor::ExitStatus{false, 162}, false},
         K::runtimeError,
         "run-time error 162 (Hardware failure): bus /tmp/nobus: cannot connect: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        kfloor::Transcript t;
        kfloor::takeOutput(t, c.output);
        const kfloor::Outcome o = kfloor::classifyRun(t, c.facts);
        // Compares the words and not the enum values, so that a failure prints something readable.
        EXPECT_EQ(kfloor::outcomeWord(o.kind), kfloor::outcomeWord(c.kind)) << c.output;
        EXPECT_EQ(o.detail, c.detail) << c.output;
        // A saved run is clean only if there is nothing to tell. With "2 parity, 1 framing" the
        // program is still saved, but it has a detail and is not clean.
        if (o.kind == K::saved) {
            EXPECT_EQ(o.clean, o.detail.empty());
        }
    }
}

TEST(SummaryLine, LineErrorsAndTheIncompleteLine) {
    // (output, line errors, the incomplete line's rest or "-" for none)
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {summary + "none\n", "", "-"},
        {summary + "1 overrun\r\n", "1 overrun", "-"},
        {"line errors: 2 parity\n", "", "-"},  // no summary line
        {cutRun, "", "3 bytes came after the transfer had ended; the file is not whole"},
        {"Press space button.....kfetch: incomplete: 1 byte\r\n", "", "1 byte"},  // after an open line
        {"kfetch: incomplete:no space\n", "", "-"},
    };
    // The "-" stands for no incomplete line at all, which value_or keeps apart from a line with
    // nothing after the colon. The line also counts when it follows an open prompt, but not
    // without the space after its colon.
    for (const auto& [output, errors, cut] : cases) {
        EXPECT_EQ(kfloor::lineErrorsOf(output), errors) << output;
        EXPECT_EQ(kfloor::incompleteLine(output).value_or("-"), cut) << output;
    }
    // "Saving..." comes earlier in this output but is progress, not a message, so it is passed
    // over.
    EXPECT_EQ(kfloor::firstMessageLine(cutRun), "The program was cut.");
}

}  // namespace
