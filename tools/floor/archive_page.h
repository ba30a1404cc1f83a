// The archive's page: its history read from the archive's files and git
// (through the process seam, as the archive's commits are made), and the
// page written whole.
#pragma once

#include <string>
#include <string_view>

#include "floor/archive.h"
#include "floor/archive_history.h"
#include "floor/host_services.h"

namespace kfloor {

// An archive that is there already (a git repository), taken as it is:
// nothing is made or set.  The error is one line for the operator.
OpenedArchive existingArchive(const std::string& folder);

struct ReadHistory {
    FloorHistory history;
    std::string error;  // one line; the history is empty then
};
ReadHistory readArchiveHistory(const Archive& archive);

// The page of the archive drawn again and written whole to pagePath (a
// temporary file beside it, then renamed over it, so that a browser never
// reads half a page).  floorFile names the floor file on the page; empty:
// the archive's copy.  The error line, or empty.
std::string writeFloorPage(const Archive& archive, const std::string& pagePath, unsigned staleDays,
                           const LocalTime& now, std::string_view floorFile = {});

// --page's file, or the archive's index.html when none was given.
std::string pagePathOf(const Archive& archive, const std::string& given);

}  // namespace kfloor
