/*
 * Offers no special entries, so a loop over them runs no case, and answers no to each folder
 * question.
 */
#include "support/host_entries.h"

namespace fake {

std::vector<HostEntry> specialEntries() { return {}; }

}  // namespace fake

namespace fake {

bool currentFolderCanBeRemoved() { return false; }
bool deepCurrentFolders() { return false; }
bool namesMayHoldBackslash() { return false; }

}  // namespace fake
