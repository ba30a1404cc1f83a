// What kfetch-floor needs of its host's files: the report, appended to row
// by row, and the claim of a file name for the length of a target's run.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kfloor {

struct ReportFile;  // the host's open report
struct ReportFileDeleter {
    void operator()(ReportFile* file) const;
};
using ReportHandle = std::unique_ptr<ReportFile, ReportFileDeleter>;

struct OpenedReport {
    ReportHandle file;   // null when it cannot be opened
    bool ready = false;  // the header or the line end it needed was written
};

// The report opened for appending, created when missing; never inherited by
// a child process (close-on-exec).  Under a lock against other runs that
// open it at the same time, a new or empty report gets header, and one whose
// last line lacks its line end (a run cut off, an editor) gets one, so that
// the next row stands on its own line.
OpenedReport openReport(const std::string& path, std::string_view header);

// Appends text whole, or nothing of it: a write that fails part way (a full
// disk) is cut off again, so that no torn row is left.
bool appendWhole(ReportFile& file, std::string_view text);

struct NameClaim;  // held while a run may create the file of that name
struct NameClaimDeleter {
    void operator()(NameClaim* claim) const;
};
using ClaimHandle = std::unique_ptr<NameClaim, NameClaimDeleter>;

struct Claimed {
    ClaimHandle claim;           // null when not claimed
    bool heldElsewhere = false;  // another run holds the name
};

// Claims a file name in folder against every other kfetch-floor run into
// that folder, regardless of case.  A folder that takes no new entry gives
// neither a claim nor a holder (kfetch then refuses the name itself).  The
// claim is a hidden entry beside the name (".NAME.kfetch-floor-claim"),
// removed when the claim ends; on Linux one left by a run that was killed
// holds no lock and is taken over (or swept by removeStaleClaims), on
// Windows the system deletes it when its handle closes.
Claimed claimName(const std::string& folder, const std::string& name);

// Removes the claims in folder that no live run holds.
void removeStaleClaims(const std::string& folder);

inline constexpr std::string_view claimSuffix = ".kfetch-floor-claim";

}  // namespace kfloor
