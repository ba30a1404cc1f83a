// The archive: one file per machine in a git repository, one commit per
// night of the programs that are new or changed, pushed on when asked.
// git is the git program found on PATH (Debian's git, Git for Windows), run
// through the process seam (child_process.h), so that the archive is an
// ordinary repository that git's own tools read, clone and push.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "floor/archive_files.h"

namespace kfloor {

struct Archive {
    std::string folder;  // absolute
    std::string git;     // the git program, absolute
};

struct OpenedArchive {
    Archive archive;
    std::string error;  // one line for the operator, empty when open
};

// Beside the programs: the copy of the floor file of the last run (tracked),
// and, not tracked (the archive's .gitignore), the report, the page and the
// folder that kfetch saves into during a run.
inline constexpr std::string_view floorCopyName = "kfetch-floor.floor";
inline constexpr std::string_view archiveReportName = "kfetch-floor.csv";
inline constexpr std::string_view archivePageName = "index.html";
inline constexpr std::string_view incomingFolderName = ".incoming";

// The diff driver that .gitattributes names for the programs: a hex dump
// with the bytes as text beside it, by od, which both hosts' git have (Git
// for Windows brings it with its shell).
inline constexpr std::string_view diffDriver = "kprog";
inline constexpr std::string_view diffTextconv = "od -A x -t x1z -v";

// The folder made when missing and "git init" in it when it holds no
// repository (on branch), its .gitattributes, .gitignore and diff driver
// set, and a committer named when git has none.  No git on PATH is one
// error line.
OpenedArchive openArchive(const std::string& folder, std::string_view branch);

// What the archive holds of a machine: the last good program and its date.
struct LastGood {
    std::optional<std::string> program;  // nullopt: none yet
    std::string date;                    // its commit date, ISO 8601
    std::string error;                   // git failed: nothing may be committed
};
LastGood lastGood(const Archive& archive, const std::string& file);

// One machine of tonight's run.
struct Tonight {
    std::string name;       // from the floor file
    std::string savedFile;  // the whole program kfetch saved tonight; empty when none
    std::string reason;     // why not, for the commit message
};

struct ArchiveResult {
    std::vector<ArchivedMachine> machines;  // in tonight's order, each with its change
    std::string commit;                     // the new commit's id; empty when nothing changed
    std::string error;                      // one line; nothing was committed
    bool floorChanged = false;              // the floor file's copy is new or changed in the commit
};

// Compares each saved program with its last good version, writes the new
// and changed ones over their files and commits them in one commit whose
// message lists each machine (when: the night's date and time).  A machine
// with no saved program keeps its file as it is.  floorFile, when not
// empty, is the text of the floor file of the run: its copy
// (kfetch-floor.floor) goes into the same commit when it differs from the
// last one committed.
ArchiveResult archivePrograms(const Archive& archive, const std::vector<Tonight>& tonight, std::string_view when,
                              std::string_view floorFile = {});

// git push REMOTE HEAD; the error line, or empty.
std::string pushArchive(const Archive& archive, const std::string& remote);

// The output of one git run (standard output and error together).
struct GitRun {
    bool ran = false;  // it started and ended by itself
    int code = -1;     // its exit code
    std::string output;
    std::string problem;  // why it did not run, when not
};
GitRun runGit(const Archive& archive, const std::vector<std::string>& args);

// Writes bytes beside path (a hidden .part) and renames them over it, so that
// a reader finds the old file or the new one, never a part; false when the
// file could not be written or renamed (the part is removed then).
bool replaceFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kfloor
