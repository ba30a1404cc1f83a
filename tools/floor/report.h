// What kfetch-floor tells: one line per target as it ends, a table at the
// end, and one CSV row per target appended to the report file.
#pragma once

#include <string>
#include <vector>

#include "floor/outcome.h"

namespace kfloor {

struct Row {
    std::string time;     // start of the target's run, local: 2026-12-24T02:03:04
    std::string port;     // "COM1:"
    std::string speed;    // "9600"
    std::string box;      // "/1", or empty for the line with no box
    std::string machine;  // "M3", or "-"
    Outcome outcome;
    long long bytes = -1;  // the saved file's size; -1 when nothing was saved
    double seconds = 0;    // from kfetch's start to the saved file (or to its end)
    std::string file;     // the file's path when saved
};

inline constexpr const char* csvHeader =
    "time,port,speed,box,machine,outcome,bytes,seconds,file,detail";

// One field as CSV (RFC 4180): quoted when it holds a comma, a quote or a
// line end, with quotes doubled.
std::string csvField(const std::string& text);

// The row without its line end.
std::string csvRow(const Row& row);

// The line on standard output when the target ends.
std::string resultLine(const Row& row);

// The table of every row, with a closing count.
std::string resultTable(const std::vector<Row>& rows);

// "1.4": seconds with one decimal.
std::string secondsText(double seconds);

}  // namespace kfloor
