/*
 * Pins the exact text of a floor report: CSV fields and rows, the one-line result of a machine,
 * the table and its closing summary. The row tests start from savedRow(), a successful save, and
 * overwrite the fields their case is about, so a changed default there shifts expected strings in
 * several tests. CSV rows and result lines are compared whole, while tables are searched for
 * fragments and printed in full when a search fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "floor/report.h"

namespace {

kfloor::Row savedRow() {
    kfloor::Row r;
    r.time = "2026-12-24T02:03:04";
    r.port = "COM1:";
    r.speed = "9600";
    r.box = "/1";
    r.machine = "M3";
    r.outcome = {kfloor::OutcomeKind::saved, ""};
    r.bytes = 2050;
    // 3.25 is exact in binary and lies midway between 3.2 and 3.3. The expected texts show 3.3, so
    // ties must round up; formatting that rounds ties to even would give 3.2.
    r.seconds = 3.25;
    r.file = "/srv/floor/M3-20261224-020304.TXT";
    return r;
}

// A comma, a double quote, a line feed or a carriage return gets the field quoted, and an inner
// quote is doubled. Empty text stays empty without quotes, so missing values show as adjacent
// commas.
TEST(Report, CsvFieldsAreQuotedOnlyWhenNeeded) {
    // (text, field)
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const auto& [text, field] : cases)
        EXPECT_EQ(kfloor::csvField(text), field) << text;
}

TEST(Report, RowsHoldTheTenColumnsInOrderAndTheArchivesFiveAfter) {
    EXPECT_EQ(std::string(kfloor::csvHeader),
              "time,port,speed,box,machine,outcome,bytes,seconds,file,detail,"
              "name,change,before,difference,compared");
    // The six commas at the end are the empty detail and the five archive columns, so a row
    // without an archive still has 15 fields and lines up with the header.
    EXPECT_EQ(kfloor::csvRow(savedRow()),
              "2026-12-24T02:03:04,COM1:,9600,/1,M3,saved,2050,3.3,/srv/floor/M3-20261224-020304.TXT,,,,,,");

    kfloor::Row r = savedRow();
    r.box = "";
    r.machine = "-";
    r.outcome = {kfloor::OutcomeKind::message, "The switch box did not answer, really"};
    // -1 stands for no byte count and prints as an empty field, not as a number.
    r.bytes = -1;
    r.seconds = 12;
    r.file = "";
    EXPECT_EQ(kfloor::csvRow(r),
              "2026-12-24T02:03:04,COM1:,9600,,-,message,,12.0,,\"The switch box did not answer, really\",,,,,");

    // A floor file's machines with --archive: (change, the last five columns)
    kfloor::Change changed{kfloor::ChangeKind::changed, 2000, 2050, 418, "2026-12-23T02:00:05+01:00"};
    kfloor::Change added{kfloor::ChangeKind::added, -1, 2050, -1, ""};
    kfloor::Change unchanged{kfloor::ChangeKind::unchanged, 2050, 2050, -1, "2026-12-23T02:00:05+01:00"};
    // A program that was not saved leaves the change column empty but keeps the earlier size,
    // 2000, and the time stamp.
    kfloor::Change kept{kfloor::ChangeKind::notSaved, 2000, -1, -1, "2026-12-23T02:00:05+01:00"};
    const std::vector<std::pair<kfloor::Change, std::string>> cases = {
        {changed, "\"Jacquard 7, hall B\",changed,2000,418,2026-12-23T02:00:05+01:00"},
        {added, "\"Jacquard 7, hall B\",new,,,"},
        {unchanged, "\"Jacquard 7, hall B\",unchanged,2050,,2026-12-23T02:00:05+01:00"},
        {kept, "\"Jacquard 7, hall B\",,2000,,2026-12-23T02:00:05+01:00"},
    };
    for (const auto& [change, tail] : cases) {
        kfloor::Row f = savedRow();
        f.port = "COM5:";
        f.name = "Jacquard 7, hall B";
        f.change = change;
        // The last case still has a saved outcome and 2050 bytes from savedRow(), so the five
        // columns at the end must follow from name and change alone.
        EXPECT_EQ(kfloor::csvRow(f),
                  "2026-12-24T02:03:04,COM5:,9600,/1,M3,saved,2050,3.3,"
                  "/srv/floor/M3-20261224-020304.TXT,," +
                      tail);
    }
}

// Changed and new programs form one group in floor file order: Jacquard 8, Rib 3, Rib 4. The rest
// follow, also in that order: Jacquard 7, Rib 2.
TEST(Report, TheTableOfAFloorShowsTheChangedProgramsFirst) {
    // (name, machine, change) in the floor file's order
    const std::vector<std::tuple<std::string, std::string, kfloor::ChangeKind>> floor = {
        {"Jacquard 7", "M1", kfloor::ChangeKind::unchanged}, {"Jacquard 8", "M2", kfloor::ChangeKind::changed},
        {"Rib 2", "-", kfloor::ChangeKind::notSaved},        {"Rib 3", "-", kfloor::ChangeKind::added},
        {"Rib 4", "-", kfloor::ChangeKind::changed},
    };
    std::vector<kfloor::Row> rows;
    for (const auto& [name, machine, kind] : floor) {
        kfloor::Row r = savedRow();
        r.name = name;
        r.machine = machine;
        r.port = machine == "-" ? "COM12:" : "COM1:";
        r.change = kfloor::Change{kind, 2000, 2050, kind == kfloor::ChangeKind::changed ? 7 : -1, ""};
        if (kind == kfloor::ChangeKind::notSaved) {
            r.outcome = {kfloor::OutcomeKind::noAnswer, "no answer in 60 s; cancelled"};
            r.bytes = -1;
            r.file = "";
        }
        rows.push_back(r);
    }
    EXPECT_EQ(kfloor::resultLine(rows[1]),
              "Jacquard 8 (COM1 M2): saved 2050 bytes in 3.3 s as "
              "/srv/floor/M3-20261224-020304.TXT; changed 2000 -> 2050 bytes, first "
              "difference at byte 7 (0x7)");
    EXPECT_EQ(kfloor::resultLine(rows[2]), "Rib 2 (COM12): no answer: no answer in 60 s; cancelled");
    const std::string table = kfloor::resultTable(rows);
    std::vector<std::size_t> at;
    // The leading line break ties the match to the start of a line, and the port in the label
    // keeps the names in the closing summary from matching.
    for (const char* label :
         {"Jacquard 8 (COM1 M2)", "Rib 3 (COM12)", "Rib 4 (COM12)", "Jacquard 7 (COM1 M1)", "Rib 2 (COM12)"})
        at.push_back(table.find(std::string("\n") + label + " "));
    for (std::size_t i = 0; i < at.size(); ++i) {
        // npos is the largest size_t, so a missing last label would pass the order check below;
        // this check catches it.
        EXPECT_NE(at[i], std::string::npos) << i << "\n" << table;
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << i << "\n" << table;
        }
    }
    // The label column is 22 wide here, two more than the longest label, Jacquard 8 (COM1 M2), so
    // the 13 characters of this one are followed by 9 spaces. The first dash is the change, the
    // second the missing byte count.
    EXPECT_NE(table.find("\nRib 2 (COM12)         no-answer      -               -      3.3  no answer in 60 s"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("\n4 of 5 saved\n2 programs changed: Jacquard 8; Rib 4\n1 new program: Rib 3\n"),
              std::string::npos)
        << table;
    // Sizes and first differences stay as they were, 7 for Jacquard 8, so the summary must go by
    // the kind alone.
    for (kfloor::Row& r : rows)
        if (r.change->kind != kfloor::ChangeKind::notSaved)
            r.change->kind = kfloor::ChangeKind::unchanged;
    EXPECT_EQ(kfloor::changeSummary(rows), "no program changed");
    EXPECT_EQ(kfloor::changeSummary({savedRow()}), "");  // command-line targets: no archive
}

TEST(Report, LineAndTableForEachOutcome) {
    // (outcome, detail, line)
    const std::vector<std::tuple<kfloor::OutcomeKind, std::string, std::string>> cases = {
        {kfloor::OutcomeKind::noAnswer, "no answer in 60 s; cancelled", "M3: no answer: no answer in 60 s; cancelled"},
        {kfloor::OutcomeKind::message, "Wrong port.", "M3: message: Wrong port."},
        {kfloor::OutcomeKind::runtimeError, "run-time error 2 (File not found)",
         "M3: run-time error: run-time error 2 (File not found)"},
        {kfloor::OutcomeKind::missing, "/x/kfetch: No such file", "M3: kfetch missing: /x/kfetch: No such file"},
        {kfloor::OutcomeKind::failed, "kfetch was ended by signal 9", "M3: failed: kfetch was ended by signal 9"},
    };
    std::vector<kfloor::Row> rows = {savedRow()};
    EXPECT_EQ(kfloor::resultLine(rows[0]), "M3: saved 2050 bytes in 3.3 s as /srv/floor/M3-20261224-020304.TXT");
    for (const auto& [kind, detail, line] : cases) {
        kfloor::Row r = savedRow();
        r.outcome = {kind, detail};
        r.bytes = -1;
        r.file = "";
        EXPECT_EQ(kfloor::resultLine(r), line);
        rows.push_back(r);
    }
    const std::string table = kfloor::resultTable(rows);
    // No row here has a change, so the table has no change column: the outcome is followed
    // directly by the bytes.
    EXPECT_NE(table.find("M3       saved            2050      3.3  /srv/floor/M3-20261224-020304.TXT\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("M3       no-answer           -      3.3  no answer in 60 s; cancelled\n"), std::string::npos)
        << table;
    EXPECT_NE(table.find("\n1 of 6 saved\n"), std::string::npos) << table;
}

TEST(Report, AFileLeftIsListedAndLineErrorsAreShown) {
    // A saved row whose line showed errors, and rows that left a file.
    kfloor::Row flagged = savedRow();
    flagged.outcome = {kfloor::OutcomeKind::saved, "line errors: 2 parity; the program may hold a wrong byte", false};
    kfloor::Row cut = savedRow();
    cut.outcome = {kfloor::OutcomeKind::incomplete, "1 byte came after the transfer; the file is kept for inspection"};
    kfloor::Row killed = savedRow();
    killed.outcome = {kfloor::OutcomeKind::failed,
                      "kfetch was ended by signal 9; the file it left is kept, not proven whole"};
    // Detail beside a saved outcome is added in brackets after the file. For a row that is not
    // saved the detail comes first and the file it left follows in brackets.
    EXPECT_EQ(kfloor::resultLine(flagged),
              "M3: saved 2050 bytes in 3.3 s as /srv/floor/M3-20261224-020304.TXT "
              "(line errors: 2 parity; the program may hold a wrong byte)");
    EXPECT_EQ(kfloor::resultLine(cut), "M3: incomplete: " + cut.outcome.detail + " (" + cut.file + ")");
    EXPECT_EQ(kfloor::csvRow(cut),
              "2026-12-24T02:03:04,COM1:,9600,/1,M3,incomplete,2050,3.3,"
              "/srv/floor/M3-20261224-020304.TXT,"
              "1 byte came after the transfer; the file is kept for inspection,,,,,");
    const std::string table = kfloor::resultTable({flagged, cut, killed});
    EXPECT_NE(table.find("M3       saved            2050      3.3  /srv/floor/M3-20261224-020304.TXT (line errors: 2 "
                         "parity; the program may hold a wrong byte)\n"),
              std::string::npos)
        << table;
    EXPECT_NE(
        table.find("M3       incomplete       2050      3.3  1 byte came after the transfer; the file is kept for "
                   "inspection (/srv/floor/M3-20261224-020304.TXT)\n"),
        std::string::npos)
        << table;
    // The count goes by outcome: flagged counts in spite of its line errors, while cut and killed
    // do not, though both have a file and 2050 bytes.
    EXPECT_NE(table.find("\n1 of 3 saved\n"), std::string::npos) << table;
}

}  // namespace
