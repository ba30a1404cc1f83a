/*
 * Checks how each machine's backup history is put together from three sources: the floor
 * description, the CSV report of past runs and the version dates from git log. The two text
 * readers are tested first, then the joining, which finds report rows by machine name and archive
 * versions by file name. The report decides the last run, the recent marks and the last good
 * backup, and the archive's dates step in when a machine has no row. The last test covers the rule
 * that turns one run into a mark.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "floor/archive_history.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

TEST(ArchiveHistory, ReadsTheReportAsRfc4180) {
    EXPECT_EQ(kfloor::csvRecords("a,b,c\r\n1,,3\n"), (Records{{"a", "b", "c"}, {"1", "", "3"}}));
    EXPECT_EQ(kfloor::csvRecords("\"x, y\",\"say \"\"hi\"\"\",\"two\r\nlines\"\nlast"),
              (Records{{"x, y", "say \"hi\"", "two\r\nlines"}, {"last"}}));
    // A lone comma separates two empty fields and a quoted empty field makes a record of one, but
    // a blank line makes no record at all.
    EXPECT_EQ(kfloor::csvRecords(",\n\"\"\n\n"), (Records{{"", ""}, {""}}));
    EXPECT_EQ(kfloor::csvRecords(""), Records{});
    // A row cut off inside its quotes (a run that was killed) is what it holds.
    EXPECT_EQ(kfloor::csvRecords("a,\"b"), (Records{{"a", "b"}}));
}

TEST(ArchiveHistory, ReadsEachFilesVersionsFromGitLog) {
    // A mark character starts each version, followed by its date, a blank line and the files it
    // touched. The newest version comes first, and the lists keep that order. The last name ends
    // in a carriage return, which must not become part of the key.
    const std::string log = std::string(1, kfloor::versionMark) + "2026-12-26T02:10:00\n\nA.TXT\nB.TXT\n" +
                            std::string(1, kfloor::versionMark) + "2026-12-20T02:10:00\n\nA.TXT\n" +
                            std::string(1, kfloor::versionMark) + "2026-12-19T02:10:00\n\n.gitattributes\r\n";
    const kfloor::VersionDates dates = kfloor::versionDates(log);
    EXPECT_EQ(dates.at("A.TXT"), (std::vector<std::string>{"2026-12-26T02:10:00", "2026-12-20T02:10:00"}));
    EXPECT_EQ(dates.at("B.TXT"), (std::vector<std::string>{"2026-12-26T02:10:00"}));
    EXPECT_EQ(dates.at(".gitattributes"), (std::vector<std::string>{"2026-12-19T02:10:00"}));
    EXPECT_EQ(dates.size(), 3u);
}

// The name is always quoted because it may hold a comma. The row has fifteen fields, five more
// than the older ten-column form, with name and change following the detail and three empty fields
// at the end.
std::string row(const std::string& time, const std::string& name, const std::string& outcome, const std::string& change,
                const std::string& bytes = "10") {
    return time + ",COM1:,9600,/1,M1," + outcome + "," + bytes + ",20.1,,\"detail, with a comma\",\"" + name + "\"," +
           change + ",,,\n";
}

TEST(ArchiveHistory, MatchesRowsToMachinesByNameAndKeepsTheLastThirty) {
    const kfloor::ParsedFloor parsed = kfloor::parseFloor(
        "line COM1 box /1\nmachine M1 \"Jacquard 7, hall B\"\nmachine M2 \"Rib 2\"\nline COM5\nmachine - \"Flat 4\"\n",
        "hall.floor");
    ASSERT_EQ(parsed.errors, std::vector<std::string>{});
    std::string report = "time,port,speed,box,machine,outcome,bytes,seconds,file,detail\n";
    // Before the archive: ten columns, no name; they belong to no machine.
    report += "2026-11-01T02:00:00,COM1:,9600,/1,M1,saved,10,20.1,M1.TXT,\n";
    for (int day = 1; day <= 35; ++day) {
        // Days 32 to 35 run on into January, so day 35 becomes 2027-01-04.
        const int d = day <= 31 ? day : day - 31;
        const std::string time =
            std::string(day <= 31 ? "2026-12-" : "2027-01-") + (d < 10 ? "0" : "") + std::to_string(d) + "T02:00:00";
        // Days 10, 20, 30 and 35 fail. The failure is tested before the change below, so day 20 is
        // written as a failed run and its "changed" is never used.
        const bool failed = day % 10 == 0 || day == 35;
        report += row(time, "Jacquard 7, hall B", failed ? "no-answer" : "saved",
                      failed      ? ""
                      : day == 1  ? "new"
                      : day == 20 ? "changed"
                                  : "unchanged",
                      failed ? "" : "10");
    }
    // This name is not in the floor description, so the row must be passed over without adding a
    // machine.
    report += row("2026-12-01T02:00:00", "A machine no longer on the floor", "saved", "new");
    report += row("2026-12-02T02:00:00", "Rib 2", "saved", "");  // saved without an archive
    kfloor::VersionDates versions;
    // Flat 4 has no report row at all, only these two versions, with the newest first.
    versions["Flat_4.TXT"] = {"2026-12-20T02:00:01", "2026-12-01T02:00:01"};
    versions["Rib_2.TXT"] = {"2026-11-30T02:00:00"};  // older than its report's row

    const kfloor::FloorHistory h = kfloor::floorHistory(parsed.floor, report, versions);
    ASSERT_EQ(h.lines.size(), 2u);
    ASSERT_EQ(h.lines[0].machines.size(), 2u);
    ASSERT_EQ(h.lines[1].machines.size(), 1u);

    const kfloor::MachineHistory& j7 = h.lines[0].machines[0];
    EXPECT_EQ(j7.name, "Jacquard 7, hall B");
    EXPECT_EQ(j7.position, 1);
    ASSERT_TRUE(j7.last);
    EXPECT_EQ(j7.last->time, "2027-01-04T02:00:00");
    EXPECT_EQ(j7.last->outcome, "no-answer");
    // A failed run leaves the bytes field empty, which is read as -1 and not as 0, the size of an
    // empty program.
    EXPECT_EQ(j7.last->bytes, -1);
    EXPECT_EQ(j7.last->detail, "detail, with a comma");
    ASSERT_EQ(j7.recent.size(), 30u);                                                         // days 6 to 35
    EXPECT_EQ(std::count(j7.recent.begin(), j7.recent.end(), kfloor::RunMark::notSaved), 4);  // 10, 20, 30, 35
    EXPECT_EQ(std::count(j7.recent.begin(), j7.recent.end(), kfloor::RunMark::changed), 0);   // 20 failed
    EXPECT_EQ(j7.recent.back(), kfloor::RunMark::notSaved);
    // Day 35 failed, so the last good backup is day 34, one day before the last run.
    EXPECT_EQ(j7.lastGood, "2027-01-03T02:00:00");  // the last saved row
    EXPECT_EQ(j7.versions, 0u);

    const kfloor::MachineHistory& rib = h.lines[0].machines[1];
    ASSERT_TRUE(rib.last);
    EXPECT_EQ(rib.last->change, "");
    // An empty change field with the outcome "saved" still counts as a saved run, only without a
    // known change.
    EXPECT_EQ(rib.recent, std::vector<kfloor::RunMark>{kfloor::RunMark::saved});
    // The row's date wins over the archive's older date of 30 November.
    EXPECT_EQ(rib.lastGood, "2026-12-02T02:00:00");
    EXPECT_EQ(rib.versions, 1u);

    // No row: the archive's last version is its last good backup.
    const kfloor::MachineHistory& flat = h.lines[1].machines[0];
    EXPECT_FALSE(flat.last);
    EXPECT_TRUE(flat.recent.empty());
    EXPECT_EQ(flat.lastGood, "2026-12-20T02:00:01");
    EXPECT_EQ(flat.versions, 2u);
    // This machine is entered as "-" in place of M1 or M2, which gives position 0.
    EXPECT_EQ(flat.position, 0);
}

TEST(ArchiveHistory, ARunsMarkFromItsOutcomeAndChange) {
    // (outcome, change, mark)
    const std::vector<std::tuple<std::string, std::string, kfloor::RunMark>> cases = {
        {"saved", "unchanged", kfloor::RunMark::saved},
        {"saved", "", kfloor::RunMark::saved},
        {"saved", "changed", kfloor::RunMark::changed},
        {"saved", "new", kfloor::RunMark::changed},
        {"incomplete", "", kfloor::RunMark::notSaved},
        {"runtime-error", "", kfloor::RunMark::notSaved},
        {"", "", kfloor::RunMark::notSaved},
    };
    // The change matters only for a saved run, and a new program counts as changed. Any other
    // outcome, even an empty one, gives notSaved.
    for (const auto& [outcome, change, mark] : cases)
        EXPECT_EQ(kfloor::markOf({"2026-12-26T02:00:00", outcome, 1, "", change}), mark) << outcome << " " << change;
}

}  // namespace
