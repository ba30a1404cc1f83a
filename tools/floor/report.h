// What kfetch-floor tells: one line per target as it ends, a table at the
// end, and one CSV row per target appended to the report file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "floor/archive_files.h"
#include "floor/outcome.h"

namespace kfloor {

struct Row {
    std::string time;     // start of the target's run, local: 2026-12-24T02:03:04
    std::string port;     // "COM1:"
    std::string speed;    // "9600"
    std::string box;      // "/1", or empty for the line with no box
    std::string machine;  // "M3", or "-"
    Outcome outcome;
    long long bytes = -1;          // the saved file's size; -1 when nothing was saved
    double seconds = 0;            // from kfetch's start to the saved file (or to its end)
    std::string file;              // the file's path when saved
    std::string name;              // the machine's name from the floor file; empty for a command-line target
    std::optional<Change> change;  // against the archive's last good version (--archive only)
};

// The ten columns of every version, then the machine's name and what became
// of its program in the archive: new, changed or unchanged (empty when not
// archived), the compared version's size, the first differing byte's
// offset (changed only) and the compared version's commit date.
inline constexpr const char* csvHeader =
    "time,port,speed,box,machine,outcome,bytes,seconds,file,detail,name,change,before,difference,compared";

// One field as CSV (RFC 4180): quoted when it holds a comma, a quote or a
// line end, with quotes doubled.
std::string csvField(const std::string& text);

// The row without its line end.
std::string csvRow(const Row& row);

// The line on standard output when the target ends.
std::string resultLine(const Row& row);

// The table of every row, with a closing count.  Rows of a floor file show
// the machine's name; with changes, the new and changed programs come first
// (in the rows' order within), then the rest, and a line names them.
std::string resultTable(const std::vector<Row>& rows);

// "2 programs changed: Jacquard 7; Rib 2", "1 new program: Rib 3", or
// "no program changed"; empty when no row has a change.
std::string changeSummary(const std::vector<Row>& rows);

// "Jacquard 7 (COM5 M1)" for a floor file's machine, "M1" for a target.
std::string rowLabel(const Row& row);

// "1.4": seconds with one decimal.
std::string secondsText(double seconds);

}  // namespace kfloor
