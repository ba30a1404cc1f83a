/*
 * Joins three sources into one history per machine: the floor, the report's CSV text and git's log
 * text. csvRecords and versionDates turn the two texts into tables; floorHistory then looks up
 * each floor machine in both, by its name in the report and by its archive file name in the
 * versions. The floor sets the order, so a machine that stands in the report alone is left out.
 * Times are compared as text, which works because both sources write them year first and in fixed
 * width.
 */
#include "floor/archive_history.h"

#include <algorithm>

#include "floor/archive_files.h"
#include "floor/outcome.h"

namespace kfloor {

namespace {

// The report's columns that the page reads (see report.h's header).
constexpr std::size_t timeColumn = 0;
constexpr std::size_t outcomeColumn = 5;
constexpr std::size_t bytesColumn = 6;
constexpr std::size_t detailColumn = 9;
// A row must reach this column to be used, which also makes the lower indexes valid.
constexpr std::size_t nameColumn = 10;
constexpr std::size_t changeColumn = 11;

// Gives -1 for text that is no plain number. The limit of 18 digits keeps std::stoll from
// throwing, since the largest long long has 19.
long long bytesOf(std::string_view text) {
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stoll(std::string(text));
}

}  // namespace

// The change word counts for a saved run alone; an empty one (no archive) falls through to saved.
RunMark markOf(const ReportRun& run) {
    if (run.outcome != outcomeWord(OutcomeKind::saved))
        return RunMark::notSaved;
    return run.change == changeWord(ChangeKind::changed) || run.change == changeWord(ChangeKind::added)
               ? RunMark::changed
               : RunMark::saved;
}

// Reads one character at a time in two states, inside quotes or outside. The text a,"b ""c"", d"
// gives two fields: a and b "c", d. A quote left open takes the rest of the text into its field.
std::vector<std::vector<std::string>> csvRecords(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;    // inside a quoted field
    // Tells a blank line, which gives no record, from a line that holds just "", which gives one
    // empty field.
    bool anything = false;  // the record has begun
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            anything = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
            anything = true;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            if (anything || !field.empty()) {
                record.push_back(std::move(field));
                records.push_back(std::move(record));
            }
            // The strings and vectors moved from above have unspecified contents until they are
            // cleared.
            field.clear();
            record.clear();
            anything = false;
        } else {
            field += c;
            anything = true;
        }
    }
    // The last record may lack its line end.
    if (anything || !field.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return records;
}

// A marked line sets the date for the file names below it, until the next mark. Git's order is
// kept, so the newest commit's date stands first for each file.
VersionDates versionDates(std::string_view gitLog) {
    VersionDates dates;
    std::string date;
    while (!gitLog.empty()) {
        const std::size_t nl = gitLog.find('\n');
        std::string_view line = gitLog.substr(0, nl);
        gitLog.remove_prefix(nl == std::string_view::npos ? gitLog.size() : nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.front() == versionMark)
            date = std::string(line.substr(1));
        else if (!line.empty() && !date.empty())
            dates[std::string(line)].push_back(date);
    }
    return dates;
}

FloorHistory floorHistory(const Floor& floor, std::string_view report, const VersionDates& versions) {
    std::map<std::string, std::vector<ReportRun>> runs;
    for (std::vector<std::string>& r : csvRecords(report)) {
        // Passes over short rows, rows with no name and the heading row, whose first field is
        // "time".
        if (r.size() <= nameColumn || r[nameColumn].empty() || r[timeColumn] == "time")
            continue;
        ReportRun run;
        run.time = std::move(r[timeColumn]);
        run.outcome = std::move(r[outcomeColumn]);
        run.bytes = bytesOf(r[bytesColumn]);
        run.detail = std::move(r[detailColumn]);
        if (r.size() > changeColumn)
            run.change = std::move(r[changeColumn]);
        runs[r[nameColumn]].push_back(std::move(run));
    }

    FloorHistory history;
    for (const FloorLine& line : floor.lines) {
        LineHistory& l = history.lines.emplace_back();
        l.line = line;
        for (const FloorMachine& machine : line.machines) {
            MachineHistory& m = l.machines.emplace_back();
            m.name = machine.name;
            m.position = machine.position;
            const auto found = runs.find(machine.name);
            if (found != runs.end()) {
                const std::vector<ReportRun>& rows = found->second;
                m.last = rows.back();
                // With 45 rows and recentRuns 30 this starts at row 15; with 12 rows it starts at
                // 0, as the unsigned subtraction would wrap.
                const std::size_t from = rows.size() > recentRuns ? rows.size() - recentRuns : 0;
                for (std::size_t i = from; i < rows.size(); ++i)
                    m.recent.push_back(markOf(rows[i]));
                // Looks through all the rows, since the last good run may be older than the recent
                // ones drawn. An empty lastGood sorts before any time.
                for (const ReportRun& run : rows)
                    if (run.outcome == outcomeWord(OutcomeKind::saved))
                        m.lastGood = std::max(m.lastGood, run.time);
            }
            // A report cut short or begun anew still leaves the archive's
            // own dates: a version is a good backup of its night.
            const auto file = versions.find(archiveFileName(machine.name));
            if (file != versions.end() && !file->second.empty()) {
                m.versions = file->second.size();
                m.lastGood = std::max(m.lastGood, file->second.front());
            }
        }
    }
    return history;
}

}  // namespace kfloor
