// kfetch-floor: fetches the programs of a floor of machines, one kfetch run
// per target, and reports each on a line, in a table and as CSV rows.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "floor/archive_page.h"
#include "floor/floor_file.h"
#include "floor/floor_run.h"
#include "floor/host_files.h"
#include "floor/host_services.h"
#include "floor/options.h"
#include "floor/report.h"
#include "floor/run_target.h"
#include "floor/settings_paths.h"

#ifndef KFETCH_VERSION
#define KFETCH_VERSION "unknown"
#endif

namespace {

namespace fs = std::filesystem;

// Returns 2 so that main can end with it directly; it is called only before the first target is
// fetched.
int usageError(const std::string& text) {
    std::cerr << "kfetch-floor: " << text << "\nTry 'kfetch-floor --help'.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before anything is opened: a file that got descriptor 1 or 2 would receive the
    // text meant for the screen.
    kfloor::makeStandardStreamsValid();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const kfloor::ParsedOptions parsed = kfloor::parseOptions(args);
    const kfloor::Options& o = parsed.options;
    if (!parsed.error.empty())
        return usageError(parsed.error);
    if (o.help) {
        std::cout << kfloor::usageText();
        return 0;
    }
    if (o.version) {
        std::cout << "kfetch-floor " KFETCH_VERSION "\n";
        return 0;
    }
    // Drawing the page needs neither kfetch nor a floor file, so it ends here, before any of the
    // run's setup.
    if (o.redrawPage) {
        const kfloor::OpenedArchive opened = kfloor::existingArchive(o.archive);
        std::string error = opened.error;
        if (error.empty())
            error = kfloor::writeFloorPage(opened.archive, o.pagePath, o.staleDays, kfloor::localTimeNow());
        if (!error.empty()) {
            std::cerr << "kfetch-floor: " << error << "\n";
            return 1;
        }
        std::cout << "The page " << o.pagePath << " was drawn from the archive " << opened.archive.folder << ".\n";
        return 0;
    }
    kfloor::ParsedFloor floor;
    if (!o.floorFile.empty()) {
        floor = kfloor::readFloorFile(o.floorFile);
        // All errors are printed before leaving, so that the floor file can be corrected in one
        // go.
        for (const std::string& e : floor.errors)
            std::cerr << "kfetch-floor: " << e << "\n";
        if (!floor.errors.empty())
            return 2;
        if (o.check) {
            std::cout << kfloor::floorText(floor.floor) << std::flush;
            return 0;
        }
    }

    std::error_code ec;
    kfloor::RunSetup setup;
    setup.kfetch = fs::absolute(o.kfetchPath.empty() ? fs::path(kfloor::besideThisProgram(kfloor::kfetchFileName()))
                                                     : fs::path(o.kfetchPath),
                                ec)
                       .string();
    // kfetch runs in the folder: paths given relative to the operator's
    // folder are made absolute for it first.
    setup.operatorFolder = fs::current_path(ec).string();
    // The absolute values go into this process's own environment, so the trace setting read next
    // already has any change made here.
    for (const kfloor::Setting& s :
         kfloor::absoluteSettings(kfloor::environmentValue, setup.operatorFolder, kfloor::portSettingsArePaths()))
        kfloor::setEnvironmentValue(s.name, s.value);
    const std::optional<std::string> trace = kfloor::environmentValue(kfloor::traceSetting);
    // A trace variable that is set but empty counts as no trace.
    setup.traced = trace && !trace->empty();
    if (!o.floorFile.empty())
        return kfloor::runFloor(o, floor.floor, setup);

    const fs::path folder = fs::absolute(o.into.empty() ? fs::current_path(ec) : fs::path(o.into), ec);
    if (ec || !fs::is_directory(folder, ec))
        return usageError("--into " + (o.into.empty() ? folder.string() : o.into) + ": no such folder");
    // Only the default report lies in the target folder; a relative --report is taken from the
    // current folder, even with --into.
    const fs::path reportPath = o.reportPath.empty() ? folder / kfloor::reportFileName : fs::path(o.reportPath);
    kfloor::OpenedReport opened = kfloor::openReport(reportPath.string(), std::string(kfloor::csvHeader) + "\n");
    if (!opened.file)
        return usageError("cannot open the report " + reportPath.string() + " for appending");
    kfloor::ReportFile& report = *opened.file;
    // A report that opened but could not be made ready does not stop the fetching; it costs the
    // exit status 0 and gives a message at the end.
    bool reportWritten = opened.ready;
    // Claims that a live run still holds are locked and stay, so runs sharing the folder do not
    // lose their names.
    kfloor::removeStaleClaims(folder.string());

    // Up to here a stop signal ends the program in the default way; from here on the loop sees it
    // between targets and still prints the table.
    kfloor::watchStopRequests();
    std::vector<kfloor::Row> rows;
    for (kfloor::Target target : o.targets) {
        if (kfloor::stopRequested())
            break;
        rows.push_back(kfloor::runTarget(o, target, setup.kfetch, folder.string(), setup.traced));
        std::cout << kfloor::resultLine(rows.back()) << std::endl;
        // appendWhole stands first in the && so that each row is tried even when an earlier one
        // failed, while one failure keeps reportWritten false.
        reportWritten = kfloor::appendWhole(report, kfloor::csvRow(rows.back()) + "\n") && reportWritten;
    }
    std::cout << "\n" << kfloor::resultTable(rows);
    // Each target that was run has a row, so 8 targets stopped after 3 rows leave 5 to name here.
    if (rows.size() < o.targets.size())
        std::cout << "Stopped before " << o.targets.size() - rows.size() << " target(s) were fetched.\n";
    std::cout << std::flush;
    if (!reportWritten)
        std::cerr << "kfetch-floor: the report " << reportPath.string() << " could not be written\n";

    // A run that was stopped early or has an incomplete report is not a success, even if each row
    // in it was saved.
    bool allSaved = rows.size() == o.targets.size() && reportWritten;
    for (const kfloor::Row& r : rows)
        allSaved = allSaved && r.outcome.kind == kfloor::OutcomeKind::saved && r.outcome.clean;
    return allSaved ? 0 : 1;
}
