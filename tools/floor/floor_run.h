// The run of a floor file: one kfetch per line at a time (a line's machines
// in the file's order, behind its box), lines side by side up to --jobs, and
// with --archive the night's programs committed into the archive.
#pragma once

#include <string>
#include <vector>

#include "floor/floor_file.h"
#include "floor/options.h"
#include "floor/settings_paths.h"

namespace kfloor {

// What every run of kfetch shares: the kfetch to run (absolute), whether a
// port trace was asked for, and the folder kfetch-floor was started in.
struct RunSetup {
    std::string kfetch;
    bool traced = false;
    std::string operatorFolder;
};

// Runs the floor; the exit status (0 every machine saved whole, and
// archived and pushed when asked; 1 not; 2 nothing ran).
int runFloor(const Options& options, const Floor& floor, const RunSetup& setup);

}  // namespace kfloor
