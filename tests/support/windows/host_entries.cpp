#include "support/host_entries.h"

namespace fake {

std::vector<HostEntry> specialEntries() { return {}; }

}  // namespace fake
