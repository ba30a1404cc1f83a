/*
 * Makes the entries with POSIX and filesystem calls and answers yes to what Linux folders allow.
 * The link's target is left uncreated, so a run that writes through the link is caught by the
 * target's appearing.
 */
#include "support/host_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fake {

namespace fs = std::filesystem;

std::vector<HostEntry> specialEntries() {
    return {
        {"a dangling link", [](const fs::path& at) { fs::create_symlink(at.parent_path() / "TARGET.TXT", at); },
         [](const fs::path& at) { return fs::is_symlink(at) && !fs::exists(at.parent_path() / "TARGET.TXT"); }},
        {"a FIFO", [](const fs::path& at) { EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0) << at; },
         [](const fs::path& at) { return fs::is_fifo(at); }},
    };
}

}  // namespace fake

namespace fake {

bool currentFolderCanBeRemoved() { return true; }
bool deepCurrentFolders() { return true; }
bool namesMayHoldBackslash() { return true; }

}  // namespace fake
