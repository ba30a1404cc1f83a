// Entries other than files and folders that the host can put at a name,
// for tests that a run leaves any entry at its output name alone.
#pragma once

#include <filesystem>
#include <vector>

namespace fake {

struct HostEntry {
    const char* kind;
    void (*make)(const std::filesystem::path& at);
    bool (*stillThere)(const std::filesystem::path& at);   // as it was made
};

// A dangling link and a FIFO on Linux; none on Windows (a link needs a
// privilege there, and it has no FIFO).
std::vector<HostEntry> specialEntries();

}  // namespace fake
