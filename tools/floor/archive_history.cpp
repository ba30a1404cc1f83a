#include "floor/archive_history.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "floor/archive_files.h"
#include "floor/floor_page.h"
#include "floor/options.h"
#include "floor/outcome.h"
#include "floor/program_path.h"

namespace kfloor {

namespace {

namespace fs = std::filesystem;

// The report's columns that the page reads (see report.h's header).
constexpr std::size_t timeColumn = 0;
constexpr std::size_t outcomeColumn = 5;
constexpr std::size_t bytesColumn = 6;
constexpr std::size_t detailColumn = 9;
constexpr std::size_t nameColumn = 10;
constexpr std::size_t changeColumn = 11;

long long bytesOf(std::string_view text)
{
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return -1;
    return std::stoll(std::string(text));
}

bool readWhole(const fs::path& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string lastLine(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    const std::size_t nl = text.find_last_of('\n');
    return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

}  // namespace

RunMark markOf(const ReportRun& run)
{
    if (run.outcome != outcomeWord(OutcomeKind::saved))
        return RunMark::notSaved;
    return run.change == changeWord(ChangeKind::changed) || run.change == changeWord(ChangeKind::added)
               ? RunMark::changed
               : RunMark::saved;
}

std::vector<std::vector<std::string>> csvRecords(std::string_view text)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;    // inside a quoted field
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
            field.clear();
            record.clear();
            anything = false;
        } else {
            field += c;
            anything = true;
        }
    }
    if (anything || !field.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return records;
}

VersionDates versionDates(std::string_view gitLog)
{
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

FloorHistory floorHistory(const Floor& floor, std::string_view report, const VersionDates& versions)
{
    std::map<std::string, std::vector<ReportRun>> runs;
    for (std::vector<std::string>& r : csvRecords(report)) {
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
                const std::size_t from = rows.size() > recentRuns ? rows.size() - recentRuns : 0;
                for (std::size_t i = from; i < rows.size(); ++i)
                    m.recent.push_back(markOf(rows[i]));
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

OpenedArchive existingArchive(const std::string& folder)
{
    OpenedArchive opened;
    std::error_code ec;
    opened.archive.folder = fs::absolute(fs::path(folder), ec).lexically_normal().string();
    if (!fs::is_directory(fs::path(opened.archive.folder) / ".git", ec)) {
        opened.error = "the archive " + folder + " is not there (no git repository in it)";
        return opened;
    }
    opened.archive.git = findOnPath("git");
    if (opened.archive.git.empty())
        opened.error = "the archive " + folder + " needs the git program, and git is not on PATH";
    return opened;
}

ReadHistory readArchiveHistory(const Archive& a)
{
    ReadHistory read;
    const fs::path root(a.folder);
    const ParsedFloor floor = readFloorFile((root / archiveFloorFileName).string());
    if (!floor.errors.empty()) {
        read.error = "the archive's floor file: " + floor.errors.front();
        return read;
    }
    std::string report;
    std::error_code ec;
    const fs::path reportPath = root / reportFileName;
    if (fs::exists(reportPath, ec) && !readWhole(reportPath, report)) {
        read.error = "the archive's report " + reportPath.string() + " cannot be read";
        return read;
    }
    VersionDates versions;
    const GitRun head = runGit(a, {"rev-parse", "-q", "--verify", "HEAD"});
    if (head.ran && head.code == 0) {
        // Local times, as the report's are, so that the two compare.
        const GitRun log = runGit(a, {"log", std::string("--format=") + versionMark + "%cd",
                                      "--date=format-local:%Y-%m-%dT%H:%M:%S", "--name-only", "HEAD"});
        if (!log.ran || log.code != 0) {
            read.error = "git log in " + a.folder + " failed: " + (log.ran ? lastLine(log.output) : log.problem);
            return read;
        }
        versions = versionDates(log.output);
    } else if (!head.ran || head.code != 1) {
        read.error = "git rev-parse in " + a.folder + " failed: " + (head.ran ? lastLine(head.output) : head.problem);
        return read;
    }
    read.history = floorHistory(floor.floor, report, versions);
    return read;
}

std::string writeFloorPage(const Archive& archive, const std::string& pagePath, unsigned staleDays, LocalTime now,
                           std::string_view floorFile)
{
    const ReadHistory read = readArchiveHistory(archive);
    if (!read.error.empty())
        return "the page " + pagePath + " was not written: " + read.error;
    PageFacts facts;
    facts.now = now;
    facts.staleDays = staleDays;
    facts.floorFile =
        floorFile.empty() ? (fs::path(archive.folder) / archiveFloorFileName).string() : std::string(floorFile);
    const std::string page = floorPage(read.history, facts);

    const fs::path path(pagePath);
    const fs::path part = path.parent_path() / (".kfetch-floor-" + path.filename().string() + ".part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(page.data(), static_cast<std::streamsize>(page.size()));
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(part, ec);
            return "the page " + pagePath + " cannot be written";
        }
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        return "the page " + pagePath + " cannot be written: " + ec.message();
    }
    return "";
}

std::string pagePathOf(const Archive& archive, const std::string& given)
{
    return given.empty() ? (fs::path(archive.folder) / pageFileName).string() : given;
}

}  // namespace kfloor
