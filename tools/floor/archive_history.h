// What the archive tells of each machine, for the floor's page: the floor
// (the archive's copy of the floor file), the report's rows (matched to the
// machines by their name) and git's versions of each machine's file.  The
// page keeps no data of its own: it is drawn again from these each time.
// This part reads texts only; archive_page.h reads them from the archive.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "floor/floor_file.h"

namespace kfloor {

// In the archive folder: the copy of the floor file that the last run used,
// and the page (not tracked).
inline constexpr std::string_view archiveFloorFileName = "kfetch-floor.floor";
inline constexpr std::string_view pageFileName = "index.html";

// How many of a machine's last runs the page draws.
inline constexpr std::size_t recentRuns = 30;

// One report row of a machine.
struct ReportRun {
    std::string time;     // local, 2026-12-24T02:03:04
    std::string outcome;  // the report's word: saved, no-answer, ...
    long long bytes = -1;
    std::string detail;
    std::string change;  // new, changed, unchanged, or empty
};

enum class RunMark {
    saved,    // saved, the same program as before (or no archive)
    changed,  // saved, a new version (changed or new)
    notSaved,
};
RunMark markOf(const ReportRun& run);

struct MachineHistory {
    std::string name;
    int position = 0;               // 1 to 8, 0 for the line's own machine
    std::optional<ReportRun> last;  // the last run; none when it never ran
    std::vector<RunMark> recent;    // the last runs (up to recentRuns), oldest first
    std::string lastGood;           // local time of the last good backup, empty: none
    std::size_t versions = 0;       // the archive's versions of its program
};

struct LineHistory {
    FloorLine line;
    std::vector<MachineHistory> machines;  // in the floor file's order
};

struct FloorHistory {
    std::vector<LineHistory> lines;  // in the floor file's order
};

// The records of RFC 4180 text: fields split at commas, quoted fields with
// "" for a quote and commas or line ends inside; CR LF or LF ends a record.
std::vector<std::vector<std::string>> csvRecords(std::string_view text);

// The commit dates (local, as runs' times are) of each file, newest first,
// from git log --format=<versionMark>%cd --date=format-local:... --name-only.
using VersionDates = std::map<std::string, std::vector<std::string>>;
inline constexpr char versionMark = '\x01';
VersionDates versionDates(std::string_view gitLog);

// Each machine of the floor with its rows of the report (rows without a
// name, as older reports hold, are passed over) and its file's versions.
FloorHistory floorHistory(const Floor& floor, std::string_view report, const VersionDates& versions);

}  // namespace kfloor
