/*
 * Feeds argument lists to parseOptions and checks the options it fills in or the error it returns.
 * An empty error means that the arguments were accepted. Most tests go through parse(), and where
 * the targets matter machines() reduces them to plain numbers. The cases cover the ways to say
 * what to do, by targets, by a floor file or by an archive and a page alone, and the options that
 * go with only some of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "floor/options.h"

namespace {

// Lets a test write the arguments as a braced list. The list starts with the first argument,
// without the program's name.
kfloor::ParsedOptions parse(std::vector<std::string_view> args) { return kfloor::parseOptions(args); }

// Keeps the order of the targets, since that is part of what the tests check.
std::vector<int> machines(const kfloor::Options& o) {
    std::vector<int> numbers;
    for (kfloor::Target t : o.targets)
        numbers.push_back(t.machine);
    return numbers;
}

// The target "-" stands for a machine directly on the line, so it needs no box. It comes back as
// machine number 0.
TEST(FloorOptions, DefaultsWithOneLineTarget) {
    const kfloor::ParsedOptions p = parse({"-"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.port, "COM1:");
    EXPECT_EQ(p.options.speed, "9600");
    EXPECT_EQ(p.options.box, "");
    EXPECT_EQ(p.options.settleMs, "");
    EXPECT_EQ(p.options.answerTimeoutS, 60u);
    EXPECT_EQ(p.options.into, "");
    EXPECT_EQ(p.options.namePattern, "{machine}-{date}-{time}.TXT");
    EXPECT_EQ(p.options.reportPath, "");
    EXPECT_EQ(p.options.kfetchPath, "");
    EXPECT_EQ(machines(p.options), std::vector<int>{0});
}

TEST(FloorOptions, ReadsEveryOptionInBothSpellings) {
    // Mixes "--name value" with "--name=value". The port is also brought into its full form: com3
    // becomes COM3:, with capitals and the colon.
    const kfloor::ParsedOptions p = parse(
        {"--port", "com3", "--speed=2400", "--box", "/2", "--settle=500", "--answer-timeout", "5", "--into",
         "/srv/floor", "--name={port}-{machine}.txt", "--report", "/tmp/r.csv", "--kfetch=/opt/kfetch", "m2-M4", "M7"});
    ASSERT_EQ(p.error, "");
    const kfloor::Options& o = p.options;
    EXPECT_EQ(o.port, "COM3:");
    EXPECT_EQ(o.speed, "2400");
    EXPECT_EQ(o.box, "/2");
    EXPECT_EQ(o.settleMs, "500");
    EXPECT_EQ(o.answerTimeoutS, 5u);
    EXPECT_EQ(o.into, "/srv/floor");
    EXPECT_EQ(o.namePattern, "{port}-{machine}.txt");
    EXPECT_EQ(o.reportPath, "/tmp/r.csv");
    EXPECT_EQ(o.kfetchPath, "/opt/kfetch");
    // The range m2-M4 includes both ends, and M7 follows it.
    EXPECT_EQ(machines(o), (std::vector<int>{2, 3, 4, 7}));
}

// These two lift the rule that an empty target list is an error.
TEST(FloorOptions, HelpAndVersionNeedNoTarget) {
    EXPECT_TRUE(parse({"--help"}).options.help);
    EXPECT_EQ(parse({"--help"}).error, "");
    EXPECT_TRUE(parse({"--version"}).options.version);
    EXPECT_EQ(parse({"--version"}).error, "");
}

// Each row gives a piece that the error must contain, so the rest of the wording may change. The
// rows cover bad values, such as box /4, machine M9 or speed 09600 with its leading zero, and
// options that do not fit together, such as --settle without --box. A machine that a range already
// covers counts as given twice: M1-M3 and then M2.
TEST(FloorOptions, UsageErrors) {
    // (arguments, a piece of the error line)
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
        {{}, "no target given"},
        {{"M1"}, "need --box"},
        {{"--box", "/4", "M1"}, "bad --box '/4'"},
        {{"--box", "/1", "M9"}, "bad target 'M9'"},
        {{"--box", "/1", "M1-M9"}, "bad target 'M1-M9'"},
        {{"--box", "/1", "1"}, "bad target '1'"},
        {{"--box", "/1", "M1-M3", "M2"}, "target M2 is given twice"},
        {{"-", "-"}, "target - is given twice"},
        {{"--port", "COM5:", "-"}, "bad --port 'COM5:'"},
        {{"--port", "LPT1:", "-"}, "bad --port"},
        {{"--speed", "19200", "-"}, "bad --speed '19200'"},
        {{"--speed", "09600", "-"}, "bad --speed"},
        {{"--settle", "200", "-"}, "--settle goes with --box"},
        {{"--box", "/1", "--settle", "70000", "M1"}, "bad --settle"},
        {{"--box", "/1", "--settle", "-5", "M1"}, "bad --settle"},
        {{"--answer-timeout", "0", "-"}, "bad --answer-timeout '0'"},
        {{"--answer-timeout", "1.5", "-"}, "bad --answer-timeout"},
        {{"--name", "a b.txt", "-"}, "bad --name"},
        {{"--name", "{machine", "-"}, "without its '}'"},
        {{"--name", "{host}.txt", "-"}, "unknown field {host}"},
        {{"--into", "", "-"}, "--into needs a value"},
        {{"--report"}, "--report needs a value"},
        {{"--verbose", "-"}, "unknown option '--verbose'"},
        {{"-x", "-"}, "unknown option '-x'"},
        {{"--check", "-"}, "--check goes with --floor FILE"},
        {{"--floor", "hall.floor", "M1"}, "give no targets with it"},
        {{"--floor"}, "--floor needs a value"},
        {{"--floor", "f", "--box", "/1"}, "--box goes with targets: the floor file f gives each line's"},
        {{"--floor", "f", "--jobs", "0"}, "bad --jobs '0'"},
        {{"--box", "/1", "--jobs", "2", "M1"}, "--jobs goes with --floor FILE"},
        {{"--box", "/1", "--archive", "a", "M1"}, "--archive goes with --floor FILE"},
        {{"--floor", "f", "--push", "origin"}, "--push goes with --archive DIR"},
        {{"--floor", "f", "--archive", "a", "--into", "b"}, "--into goes without --archive"},
        {{"--page", "p.html"}, "--page goes with --archive DIR"},
        {{"--page", "p.html", "-"}, "--page goes with --archive DIR"},
        {{"--archive", "a", "--stale-days", "0", "--page", "p.html"}, "bad --stale-days '0'"},
        {{"--archive", "a", "--stale-days", "3651", "--page", "p.html"}, "bad --stale-days"},
        {{"--archive", "a", "--stale-days", "1w", "--page", "p.html"}, "bad --stale-days"},
        {{"--archive", "a"}, "--archive goes with --floor FILE"},
    };
    for (const auto& [args, piece] : cases) {
        const kfloor::ParsedOptions p = parse(args);
        // An argument list that is wrongly accepted has an empty error, in which no piece is
        // found, so it fails here too.
        EXPECT_NE(p.error.find(piece), std::string::npos) << "error: '" << p.error << "', wanted " << piece;
    }
}

TEST(FloorOptions, AFloorFileTakesThePlaceOfTheTargets) {
    // The floor file's name is only taken over as text: parsing succeeds although there is no such
    // file for this test.
    const kfloor::ParsedOptions p = parse({"--floor", "hall-b.floor", "--check"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.floorFile, "hall-b.floor");
    EXPECT_TRUE(p.options.check);
    EXPECT_TRUE(p.options.targets.empty());
    // Without --check the flag stays off, also in the spelling with the equals sign.
    EXPECT_FALSE(parse({"--floor=f"}).options.check);
    const kfloor::ParsedOptions a = parse({"--floor", "f", "--jobs", "3", "--archive", "/srv/a", "--push=central"});
    ASSERT_EQ(a.error, "");
    // Compares the three fields as one tuple, so a single failure shows them all.
    EXPECT_EQ(std::tie(a.options.jobs, a.options.archive, a.options.push),
              std::make_tuple(3u, std::string("/srv/a"), std::string("central")));
    EXPECT_EQ(parse({"--floor", "f"}).options.jobs, 0u);  // every line at once
}

// With no targets and no floor file, --page and --archive together mean drawing from what the
// archive already holds. Either one alone is a usage error, as the table above shows.
TEST(FloorOptions, APageAndAnArchiveAloneDrawThePageAgain) {
    const kfloor::ParsedOptions p = parse({"--page", "/srv/www/floor.html", "--archive=/srv/archive"});
    ASSERT_EQ(p.error, "");
    EXPECT_TRUE(p.options.redrawPage);
    EXPECT_EQ(p.options.pagePath, "/srv/www/floor.html");
    EXPECT_EQ(p.options.archive, "/srv/archive");
    // The default when --stale-days is not given. The table above has the refused values 0 and
    // 3651.
    EXPECT_EQ(p.options.staleDays, 7u);
    EXPECT_EQ(parse({"--page", "f.html", "--archive", "a", "--stale-days", "30"}).options.staleDays, 30u);
    // With machines to fetch, the page is drawn after their run.
    const kfloor::ParsedOptions floor = parse({"--page", "f.html", "--archive", "a", "--floor", "hall.floor"});
    ASSERT_EQ(floor.error, "");
    EXPECT_FALSE(floor.options.redrawPage);
    // A single target is enough to make it a run with machines, just as a floor file is.
    EXPECT_FALSE(parse({"--page", "f.html", "--archive", "a", "-"}).options.redrawPage);
}

TEST(FloorOptions, DoubleDashEndsTheOptions) {
    const kfloor::ParsedOptions p = parse({"--box", "/1", "--", "M8-M6"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(machines(p.options), (std::vector<int>{8, 7, 6}));
    // After the double dash --help is read as a target, and it is not a valid one.
    EXPECT_NE(parse({"--", "--help"}).error, "");
}

TEST(FloorOptions, UsageTextNamesEveryOption) {
    // Made into a string of its own so that each name can be searched for in it.
    const std::string usage(kfloor::usageText());
    // An option added to the parser has to be added to this list by hand, or its absence from the
    // usage text goes unnoticed.
    for (const char* option : {"--port", "--speed", "--box", "--settle", "--answer-timeout", "--into", "--name",
                               "--report", "--kfetch", "--floor", "--check", "--jobs", "--archive", "--push", "--page",
                               "--stale-days", "--help", "--version", "Exit status"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
