#include "floor/floor_run.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "floor/archive.h"
#include "floor/archive_page.h"
#include "floor/host_files.h"
#include "floor/host_services.h"
#include "floor/run_target.h"

namespace kfloor {

namespace {

namespace fs = std::filesystem;

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string absolutePath(const std::string& folder, const std::string& path) {
    const fs::path p(path);
    if (p.is_absolute() || p.has_root_directory())
        return path;
    return (fs::path(folder) / p).lexically_normal().string();
}

bool readText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool savedWhole(const Row& r) { return r.outcome.kind == OutcomeKind::saved && r.outcome.clean; }

// One machine's place in the floor: its line, and the row it gets.
struct Slot {
    const FloorLine* line = nullptr;
    const FloorMachine* machine = nullptr;
    std::optional<Row> row;  // once its run ended
};

// What the lines' threads share: the slots in the floor file's order, and
// the report, written in that order as far as every row before is known.
struct Night {
    std::mutex lock;
    std::vector<Slot> slots;
    std::size_t written = 0;       // rows of slots before this one are in the report
    bool writeAsTheyCome = false;  // without --archive: rows in the report as soon as they can be
    ReportFile* report = nullptr;
    bool reportWritten = true;
};

void writeReadyRows(Night& night) {
    while (night.written < night.slots.size() && night.slots[night.written].row) {
        night.reportWritten =
            appendWhole(*night.report, csvRow(*night.slots[night.written].row) + "\n") && night.reportWritten;
        ++night.written;
    }
}

// The change that tonight's program makes against the archive's last good
// version, for the line on standard output (the commit compares again).
std::optional<Change> changeSoFar(const Archive& archive, const Row& row, const std::string& file) {
    const LastGood last = lastGood(archive, file);
    std::string program;
    if (!last.error.empty() || !readText(row.file, program))
        return std::nullopt;
    Change c = compareProgram(last.program, program);
    c.comparedDate = last.date;
    return c;
}

void runLine(Night& night, std::size_t first, std::size_t count, const Options& o, const RunSetup& setup,
             const std::string& folder, const std::vector<Setting>& environment, const Archive* archive) {
    for (std::size_t i = first; i < first + count; ++i) {
        if (stopRequested())
            return;
        const FloorLine& line = *night.slots[i].line;
        const FloorMachine& m = *night.slots[i].machine;
        TargetPlace place;
        place.environment = environment;
        const std::string file = archiveFileName(m.name);
        place.machineField = file.substr(0, file.size() - archiveExtension.size());
        place.rowPort = "COM" + std::to_string(line.com) + ":";
        place.name = m.name;
        Row row = runTarget(machineOptions(o, line, m), machineTarget(m), setup.kfetch, folder, setup.traced, place);
        if (archive != nullptr && savedWhole(row))
            row.change = changeSoFar(*archive, row, file);
        const std::lock_guard<std::mutex> hold(night.lock);
        std::cout << resultLine(row) << std::endl;
        row.change.reset();  // the commit's own comparison goes into the report
        night.slots[i].row = std::move(row);
        if (night.writeAsTheyCome)
            writeReadyRows(night);
    }
}

std::string notArchivedNote(const Row& r, const ArchivedMachine& m) {
    if (r.outcome.kind == OutcomeKind::saved && !r.outcome.clean)
        return "; not archived: the last good version stays";
    if (r.outcome.kind == OutcomeKind::saved)
        return "; not archived: " + m.reason;
    return "";
}

// The programs in the archive's working folder before a run: each one that
// an earlier run did not archive (saved with line errors, cut, or left by a
// run that was ended before its commit), which stays until someone looks.
std::vector<std::string> leftInTheWorkingFolder(const std::string& folder) {
    std::vector<std::string> left;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && name[0] != '.' && !name.ends_with(".trace"))
            left.push_back(it->path().string());
    }
    std::sort(left.begin(), left.end());
    return left;
}

// The archive after the night's commit.
// The night's commit of the rows' programs and the floor file's copy, and
// the push when asked.  Each row gets its change, and an archived one the
// archive's file (its working file goes into toRemove); whether every
// machine was archived (and pushed).
bool archiveNight(const Archive& archive, const Options& o, std::vector<Row>& rows, const std::string& when,
                  const std::string& floorCopy, std::vector<std::string>& toRemove) {
    std::vector<Tonight> tonight;
    tonight.reserve(rows.size());
    for (const Row& r : rows)
        tonight.push_back({r.name, savedWhole(r) ? r.file : std::string(),
                           r.outcome.kind == OutcomeKind::saved ? "saved with line errors"
                                                                : std::string(outcomeWord(r.outcome.kind))});
    const ArchiveResult result = archivePrograms(archive, tonight, when, floorCopy);
    if (!result.error.empty()) {
        std::cerr << "kfetch-floor: " << result.error << "; nothing was archived\n";
        return false;
    }
    bool archived = true;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Row& r = rows[i];
        const ArchivedMachine& m = result.machines[i];
        r.change = m.change;
        if (!savedWhole(r) || m.change.kind == ChangeKind::notSaved) {
            archived = false;
            r.outcome.detail += notArchivedNote(r, m);
            continue;
        }
        toRemove.push_back(r.file);
        r.file = (fs::path(archive.folder) / m.file).string();
    }
    if (!o.push.empty() && !stopRequested()) {
        const std::string problem = pushArchive(archive, o.push);
        if (!problem.empty()) {
            std::cerr << "kfetch-floor: " << problem << "\n";
            return false;
        }
    }
    return archived;
}

}  // namespace

int runFloor(const Options& o, const Floor& floor, const RunSetup& setup) {
    auto fail = [](const std::string& text) {
        std::cerr << "kfetch-floor: " << text << "\n";
        return 2;
    };
    std::string floorCopy;
    if (!readText(floor.path, floorCopy))
        return fail(floor.path + ": cannot be read");

    std::error_code ec;
    std::optional<Archive> archive;
    std::string folder;
    if (!o.archive.empty()) {
        OpenedArchive opened = openArchive(absolutePath(setup.operatorFolder, o.archive), archiveBranch(floor.path));
        if (!opened.error.empty())
            return fail(opened.error);
        archive = opened.archive;
        folder = (fs::path(archive->folder) / incomingFolderName).string();
        fs::create_directories(folder, ec);
        if (!fs::is_directory(folder, ec))
            return fail("the archive's working folder " + folder + " cannot be made");
    } else {
        const fs::path into = fs::absolute(o.into.empty() ? fs::current_path(ec) : fs::path(o.into), ec);
        if (ec || !fs::is_directory(into, ec))
            return fail("--into " + (o.into.empty() ? into.string() : o.into) + ": no such folder");
        folder = into.string();
    }
    const std::string reportPath = !o.reportPath.empty() ? o.reportPath
                                   : archive             ? (fs::path(archive->folder) / archiveReportName).string()
                                                         : (fs::path(folder) / reportFileName).string();
    OpenedReport opened = openReport(reportPath, std::string(csvHeader) + "\n");
    if (!opened.file)
        return fail("cannot open the report " + reportPath + " for appending");
    removeStaleClaims(folder);
    if (archive)
        for (const std::string& left : leftInTheWorkingFolder(folder))
            std::cout << "kfetch-floor: kept from an earlier run, not in the archive: " << left << "\n";

    Night night;
    night.report = opened.file.get();
    night.reportWritten = opened.ready;
    night.writeAsTheyCome = !archive;
    struct LineRun {
        std::size_t first = 0, count = 0;
        std::vector<Setting> environment;
    };
    std::vector<LineRun> lines;
    for (const FloorLine& line : floor.lines) {
        lines.push_back({night.slots.size(), line.machines.size(),
                         lineEnvironment(line, setup.operatorFolder, portSettingsArePaths(), hostComDevice(line.com))});
        for (const FloorMachine& m : line.machines)
            night.slots.push_back({&line, &m, std::nullopt});
    }

    const LocalTime t = localTimeNow();
    const std::string when = std::to_string(t.year) + "-" + twoDigits(t.month) + "-" + twoDigits(t.day) + " " +
                             twoDigits(t.hour) + ":" + twoDigits(t.minute);
    watchStopRequests();
    std::atomic<std::size_t> nextLine{0};
    const std::size_t workers = o.jobs == 0 ? lines.size() : std::min<std::size_t>(o.jobs, lines.size());
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (std::size_t l = nextLine++; l < lines.size() && !stopRequested(); l = nextLine++)
                runLine(night, lines[l].first, lines[l].count, o, setup, folder, lines[l].environment,
                        archive ? &*archive : nullptr);
        });
    for (std::thread& th : threads)
        th.join();

    // Every row that ran, in the floor file's order.
    std::vector<Row> rows;
    for (const Slot& s : night.slots)
        if (s.row)
            rows.push_back(*s.row);
    bool archived = true;
    if (archive) {
        std::vector<std::string> toRemove;  // working files that the archive holds
        archived = archiveNight(*archive, o, rows, when, floorCopy, toRemove);
        for (const Row& r : rows)
            night.reportWritten = appendWhole(*night.report, csvRow(r) + "\n") && night.reportWritten;
        // A working file goes once the archive holds it and its row is in
        // the report; every other stays where its row says.
        if (night.reportWritten)
            for (const std::string& f : toRemove)
                fs::remove(f, ec);
        // The page is drawn from the report and git, so after both.
        const std::string pageProblem =
            writeFloorPage(*archive, pagePathOf(*archive, o.pagePath), o.staleDays, localTimeNow(), o.floorFile);
        if (!pageProblem.empty()) {
            std::cerr << "kfetch-floor: " << pageProblem << "\n";
            archived = false;
        }
    } else {
        // Rows held back behind a line that was stopped.
        for (std::size_t i = night.written; i < night.slots.size(); ++i)
            if (night.slots[i].row)
                night.reportWritten =
                    appendWhole(*night.report, csvRow(*night.slots[i].row) + "\n") && night.reportWritten;
    }

    std::cout << "\n" << resultTable(rows);
    if (rows.size() < night.slots.size())
        std::cout << "Stopped before " << night.slots.size() - rows.size() << " machine(s) were fetched.\n";
    std::cout << std::flush;
    if (!night.reportWritten)
        std::cerr << "kfetch-floor: the report " << reportPath << " could not be written\n";

    bool allSaved = rows.size() == night.slots.size() && night.reportWritten && archived;
    for (const Row& r : rows)
        allSaved = allSaved && savedWhole(r);
    return allSaved ? 0 : 1;
}

}  // namespace kfloor
