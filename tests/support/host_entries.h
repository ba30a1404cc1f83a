// Entries other than files and folders that the host can put at a name,
// for tests that a run leaves any entry at its output name alone.
#pragma once

#include <filesystem>
#include <vector>

namespace fake {

struct HostEntry {
    const char* kind;
    void (*make)(const std::filesystem::path& at);
    bool (*stillThere)(const std::filesystem::path& at);  // as it was made
};

// A dangling link and a FIFO on Linux; none on Windows (a link needs a
// privilege there, and it has no FIFO).
std::vector<HostEntry> specialEntries();

}  // namespace fake

namespace fake {

// What the host's folders allow: Linux lets a process remove its own current
// folder, have one deeper than 255 characters, and a name hold a
// backslash; Windows refuses the first, keeps the current folder within
// MAX_PATH, and takes the backslash as a separator.
bool currentFolderCanBeRemoved();
bool deepCurrentFolders();
bool namesMayHoldBackslash();

}  // namespace fake
