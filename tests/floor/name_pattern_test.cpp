/*
 * Checks how kfetch-floor turns a name pattern into a file name and how it reads target words. A
 * pattern is checked first, then filled from a machine's fields, and a name already taken gets a
 * number. The tables put each input beside the result it must give.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "floor/name_pattern.h"
#include "floor/targets.h"

namespace {

TEST(NamePattern, FillsTheFields) {
    const kfloor::NameFields fields{"M3", "COM2", "20261224", "020304"};
    // (pattern, name)
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{machine}-{date}-{time}.TXT", "M3-20261224-020304.TXT"},
        {"{port}_{machine}.bin", "COM2_M3.bin"},
        {"prog.txt", "prog.txt"},
        {"{date}{date}", "2026122420261224"},
    };
    for (const auto& [pattern, name] : cases) {
        EXPECT_EQ(kfloor::checkNamePattern(pattern), "") << pattern;
        EXPECT_EQ(kfloor::expandNamePattern(pattern, fields), name) << pattern;
    }
}

TEST(NamePattern, RefusesWhatKfetchCannotTakeAsAName) {
    // Field names are case-sensitive, so {Machine} is unknown. The last entry is a letter outside
    // ASCII in UTF-8.
    for (const char* pattern : {"", "a b", "dir/x.txt", "dir\\x.txt", "C:x", ".hidden", "-x", "x*", "{}", "{Machine}",
                                "{date", "x}{", "\xc3\xa9.txt"})
        EXPECT_NE(kfloor::checkNamePattern(pattern), "") << pattern;
    EXPECT_NE(kfloor::checkNamePattern(std::string(kfloor::maxNameLength + 1, 'a')), "");
    EXPECT_EQ(kfloor::checkNamePattern(std::string(kfloor::maxNameLength, 'a')), "");
}

TEST(NamePattern, ATakenNameGetsTheNextFreeNumber) {
    // (taken names, wanted name, name given)
    const std::vector<std::tuple<std::set<std::string>, std::string, std::string>> cases = {
        {{}, "M1.TXT", "M1.TXT"},
        {{"M1.TXT"}, "M1.TXT", "M1-2.TXT"},
        {{"M1.TXT", "M1-2.TXT", "M1-3.TXT"}, "M1.TXT", "M1-4.TXT"},
        {{"prog"}, "prog", "prog-2"},
        {{"a.b.c"}, "a.b.c", "a.b-2.c"},
    };
    for (const auto& [taken, wanted, given] : cases)
        EXPECT_EQ(kfloor::freeName(wanted, [&taken](const std::string& n) { return taken.contains(n); }), given)
            << wanted;
}

TEST(Targets, NamesAndOrder) {
    // A range may run downwards, and small letters count as capitals: m8-M7 gives M8, then M7.
    const std::vector<std::string_view> words = {"m8-M7", "-", "M1"};
    const kfloor::ParsedTargets p = kfloor::parseTargets(words);
    ASSERT_EQ(p.error, "");
    std::vector<std::string> names;
    for (kfloor::Target t : p.targets)
        names.push_back(kfloor::targetName(t));
    EXPECT_EQ(names, (std::vector<std::string>{"M8", "M7", "-", "M1"}));
}

}  // namespace
