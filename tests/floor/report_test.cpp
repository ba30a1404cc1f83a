#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "floor/report.h"

namespace {

kfloor::Row savedRow()
{
    kfloor::Row r;
    r.time = "2026-12-24T02:03:04";
    r.port = "COM1:";
    r.speed = "9600";
    r.box = "/1";
    r.machine = "M3";
    r.outcome = {kfloor::OutcomeKind::saved, ""};
    r.bytes = 2050;
    r.seconds = 3.25;
    r.file = "/srv/floor/M3-20261224-020304.TXT";
    return r;
}

TEST(Report, CsvFieldsAreQuotedOnlyWhenNeeded)
{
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

TEST(Report, RowsHoldTheTenColumnsInOrder)
{
    EXPECT_EQ(std::string(kfloor::csvHeader), "time,port,speed,box,machine,outcome,bytes,seconds,file,detail");
    EXPECT_EQ(kfloor::csvRow(savedRow()),
              "2026-12-24T02:03:04,COM1:,9600,/1,M3,saved,2050,3.3,/srv/floor/M3-20261224-020304.TXT,");

    kfloor::Row r = savedRow();
    r.box = "";
    r.machine = "-";
    r.outcome = {kfloor::OutcomeKind::message, "The switch box did not answer, really"};
    r.bytes = -1;
    r.seconds = 12;
    r.file = "";
    EXPECT_EQ(kfloor::csvRow(r),
              "2026-12-24T02:03:04,COM1:,9600,,-,message,,12.0,,\"The switch box did not answer, really\"");
}

TEST(Report, LineAndTableForEachOutcome)
{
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
    EXPECT_NE(table.find("M3       saved            2050      3.3  /srv/floor/M3-20261224-020304.TXT\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("M3       no-answer           -      3.3  no answer in 60 s; cancelled\n"), std::string::npos)
        << table;
    EXPECT_NE(table.find("\n1 of 6 saved\n"), std::string::npos) << table;
}

TEST(Report, AFileLeftIsListedAndLineErrorsAreShown)
{
    // A saved row whose line showed errors, and rows that left a file.
    kfloor::Row flagged = savedRow();
    flagged.outcome = {kfloor::OutcomeKind::saved, "line errors: 2 parity; the program may hold a wrong byte", false};
    kfloor::Row cut = savedRow();
    cut.outcome = {kfloor::OutcomeKind::incomplete, "1 byte came after the transfer; the file is kept for inspection"};
    kfloor::Row killed = savedRow();
    killed.outcome = {kfloor::OutcomeKind::failed, "kfetch was ended by signal 9; the file it left is kept, not proven whole"};
    EXPECT_EQ(kfloor::resultLine(flagged), "M3: saved 2050 bytes in 3.3 s as /srv/floor/M3-20261224-020304.TXT "
                                           "(line errors: 2 parity; the program may hold a wrong byte)");
    EXPECT_EQ(kfloor::resultLine(cut), "M3: incomplete: " + cut.outcome.detail + " (" + cut.file + ")");
    EXPECT_EQ(kfloor::csvRow(cut), "2026-12-24T02:03:04,COM1:,9600,/1,M3,incomplete,2050,3.3,"
                                   "/srv/floor/M3-20261224-020304.TXT,"
                                   "1 byte came after the transfer; the file is kept for inspection");
    const std::string table = kfloor::resultTable({flagged, cut, killed});
    EXPECT_NE(table.find("M3       saved            2050      3.3  /srv/floor/M3-20261224-020304.TXT (line errors: 2 "
                         "parity; the program may hold a wrong byte)\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("M3       incomplete       2050      3.3  1 byte came after the transfer; the file is kept for "
                         "inspection (/srv/floor/M3-20261224-020304.TXT)\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("\n1 of 3 saved\n"), std::string::npos) << table;
}

}  // namespace
