// kfetch-floor: fetches the programs of a floor of machines, one kfetch run
// per target, and reports each on a line, in a table and as CSV rows.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "floor/floor_file.h"
#include "floor/host_services.h"
#include "floor/options.h"
#include "floor/report.h"
#include "floor/run_target.h"

#ifndef KFETCH_VERSION
#define KFETCH_VERSION "unknown"
#endif

namespace {

namespace fs = std::filesystem;

int usageError(const std::string& text)
{
    std::cerr << "kfetch-floor: " << text << "\nTry 'kfetch-floor --help'.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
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
    if (!o.floorFile.empty()) {
        const kfloor::ParsedFloor floor = kfloor::readFloorFile(o.floorFile);
        for (const std::string& e : floor.errors)
            std::cerr << "kfetch-floor: " << e << "\n";
        if (!floor.errors.empty())
            return 2;
        if (!o.check)
            return usageError("--floor runs only with --check in this version: it reads and prints the floor file");
        std::cout << kfloor::floorText(floor.floor) << std::flush;
        return 0;
    }

    std::error_code ec;
    const fs::path folder = fs::absolute(o.into.empty() ? fs::current_path(ec) : fs::path(o.into), ec);
    if (ec || !fs::is_directory(folder, ec))
        return usageError("--into " + (o.into.empty() ? folder.string() : o.into) + ": no such folder");
    const fs::path reportPath = o.reportPath.empty() ? folder / kfloor::reportFileName : fs::path(o.reportPath);
    const bool newReport = !fs::exists(reportPath, ec) || fs::file_size(reportPath, ec) == 0;
    std::ofstream report(reportPath, std::ios::app);
    if (!report)
        return usageError("cannot open the report " + reportPath.string() + " for appending");
    if (newReport)
        report << kfloor::csvHeader << "\n" << std::flush;
    const std::string kfetch = fs::absolute(o.kfetchPath.empty()
                                                ? fs::path(kfloor::besideThisProgram(kfloor::kfetchFileName()))
                                                : fs::path(o.kfetchPath), ec)
                                   .string();

    kfloor::watchStopRequests();
    std::vector<kfloor::Row> rows;
    for (kfloor::Target target : o.targets) {
        if (kfloor::stopRequested())
            break;
        rows.push_back(kfloor::runTarget(o, target, kfetch, folder.string()));
        std::cout << kfloor::resultLine(rows.back()) << std::endl;
        report << kfloor::csvRow(rows.back()) << "\n" << std::flush;
    }
    std::cout << "\n" << kfloor::resultTable(rows);
    if (rows.size() < o.targets.size())
        std::cout << "Stopped before " << o.targets.size() - rows.size() << " target(s) were fetched.\n";
    std::cout << std::flush;
    if (!report)
        std::cerr << "kfetch-floor: the report " << reportPath.string() << " could not be written\n";

    bool allSaved = rows.size() == o.targets.size() && static_cast<bool>(report);
    for (const kfloor::Row& r : rows)
        allSaved = allSaved && r.outcome.kind == kfloor::OutcomeKind::saved;
    return allSaved ? 0 : 1;
}
