// The host side of DOS files: what the PC's file services ask of the host's
// file system, implemented by each host.  Paths are host paths, as
// platform::hostPath gives them.  A failure leaves its reason in errno.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// ---- Drives ------------------------------------------------------------------
// A place on a DOS drive: the drive's letter and the host names below its root.
struct DrivePosition {
    char drive = 'C';
    std::vector<std::string> names;
};

// Whether the run has the drive (upper-case letter); drive C is the folder
// that setDriveC named (platform/files/dos_files.h).
bool hostDriveExists(char drive);

// Where the current directory stands; none when the host has no current
// directory any more (it was removed) or cannot say where it is.
std::optional<DrivePosition> hostCurrentPosition();

// The host path of a place on a drive that exists.
std::string hostDrivePath(const DrivePosition& position);

// ---- Files -------------------------------------------------------------------

// Whether a folder stands at the path (a link to one counts).
bool isHostFolder(const std::string& path);

// The entry of `directory` whose name matches `name` without regard to
// case; an exact match (any kind of entry, a dangling link too) wins.
// Empty when there is none.
std::string matchHostName(const std::string& directory, const std::string& name);

// A regular file opened for reading in binary; anything else (a folder, a
// FIFO, a device) is refused without being opened, so that no open can
// hang.  Null on failure.
std::FILE* openHostFileForReading(const std::string& path);

// A new file, opened for writing in binary; nothing already at the name (a
// link, dangling or not, too) is followed or emptied.  Null on failure.
std::FILE* createHostFile(const std::string& path);

// Whether any entry stands at the path; it is looked up, never opened.
bool hostEntryExists(const std::string& path);

// Whether the run may create files in `folder`.
bool mayCreateInHostFolder(const std::string& folder);

// Removes the file; true when it is gone (or was not there).
bool removeHostFile(const std::string& path);

}  // namespace platform
