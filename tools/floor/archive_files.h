// The archive's files and what became of each: a machine's file name from
// its name, and how tonight's program differs from the last good one.  The
// git side is in archive.h; this part holds no host call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kfloor {

// The file that holds a machine's program in the archive, from its name
// ("Jacquard 7, hall B" -> "Jacquard_7_hall_B.TXT"): ASCII letters, digits,
// '-' and '_' only, code page 437's accented letters as their plain ones,
// never a name that Windows keeps for a device, at most 60 characters before
// ".TXT".  Two names that give the same file (in any case) cannot be on one
// floor; the floor file's check says so.
std::string archiveFileName(std::string_view machineName);

// The extension of the archive's program files, and the pattern that
// .gitattributes gives the diff driver.
inline constexpr std::string_view archiveExtension = ".TXT";

enum class ChangeKind {
    notSaved,  // no whole program tonight: the last good one stays
    added,     // the first program of the machine in the archive ("new")
    changed,
    unchanged,
};

struct Change {
    ChangeKind kind = ChangeKind::notSaved;
    long long sizeBefore = -1;       // the last good version's, -1 when there is none
    long long sizeAfter = -1;        // tonight's, -1 when not saved
    long long firstDifference = -1;  // offset of the first byte that differs (changed only)
    std::string comparedDate;        // the last good version's commit date (ISO 8601), or empty
};

// Tonight's whole program against the last good version (nullopt: none).
Change compareProgram(const std::optional<std::string>& lastGood, std::string_view tonight);

// "new", "changed", "unchanged", or "" when not saved: the report's word.
std::string_view changeWord(ChangeKind kind);

// "changed 10240 -> 10302 bytes, first difference at byte 418 (0x1A2)",
// "new, 10240 bytes", "unchanged", "not saved".
std::string changeText(const Change& change);

struct ArchivedMachine {
    std::string name;  // the machine's name from the floor file
    std::string file;  // its archive file name
    Change change;
    std::string reason;  // why it was not saved, for the commit message
};

// The commit message of one night: a subject that counts the new and
// changed programs, then one line per machine with its change, the
// changed and new ones first, in the floor file's order within each kind.
std::string commitMessage(const std::vector<ArchivedMachine>& machines, std::string_view when);

// Whether any machine has a program to commit.
bool anythingToCommit(const std::vector<ArchivedMachine>& machines);

}  // namespace kfloor
