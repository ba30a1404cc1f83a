/*
 * Turns an archive folder that is already there into its page. existingArchive finds the folder
 * and git, readArchiveHistory gathers the floor file, the report and git's log for floorHistory,
 * and writeFloorPage draws the result and replaces the page. Errors travel as text, empty for
 * success; the first one ends the work, so a failed read leaves the old page as it was.
 */
#include "floor/archive_page.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "floor/floor_page.h"
#include "floor/options.h"
#include "floor/program_path.h"

namespace kfloor {

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. On a read failure bytes may hold a part, so the
// result must be checked first.
bool readWhole(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Cuts git's output down to what fits a one-line error: "hint: x\nfatal: y\n" gives "fatal: y".
std::string lastLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    const std::size_t nl = text.find_last_of('\n');
    return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

}  // namespace

OpenedArchive existingArchive(const std::string& folder) {
    OpenedArchive opened;
    std::error_code ec;
    opened.archive.folder = fs::absolute(fs::path(folder), ec).lexically_normal().string();
    // With ec given, a folder that cannot be examined counts as not there instead of throwing.
    if (!fs::exists(fs::path(opened.archive.folder) / ".git", ec)) {
        opened.error = "the archive " + folder + " is not there (no git repository in it)";
        return opened;
    }
    opened.archive.git = findOnPath("git");
    if (opened.archive.git.empty())
        opened.error = "the archive " + folder + " needs the git program, and git is not on PATH";
    return opened;
}

ReadHistory readArchiveHistory(const Archive& a) {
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
    // A missing report is no error: the machines then have no runs, but may still have versions.
    // One that exists and cannot be read stops the page.
    if (fs::exists(reportPath, ec) && !readWhole(reportPath, report)) {
        read.error = "the archive's report " + reportPath.string() + " cannot be read";
        return read;
    }
    VersionDates versions;
    // A repository with no commit yet makes this end with code 1, and git log would fail there.
    // That case goes on with no versions; other codes, or git not starting, are errors.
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

std::string writeFloorPage(const Archive& archive, const std::string& pagePath, unsigned staleDays,
                           const LocalTime& now, std::string_view floorFile) {
    const ReadHistory read = readArchiveHistory(archive);
    if (!read.error.empty())
        return "the page " + pagePath + " was not written: " + read.error;
    PageFacts facts;
    facts.now = now;
    facts.staleDays = staleDays;
    // This is just the name shown: the history was read from the archive's copy, whatever
    // floorFile says.
    facts.floorFile =
        floorFile.empty() ? (fs::path(archive.folder) / archiveFloorFileName).string() : std::string(floorFile);
    const std::string page = floorPage(read.history, facts);

    if (!replaceFile(fs::path(pagePath), page))
        return "the page " + pagePath + " cannot be written";
    return "";
}

std::string pagePathOf(const Archive& archive, const std::string& given) {
    return given.empty() ? (fs::path(archive.folder) / pageFileName).string() : given;
}

}  // namespace kfloor
