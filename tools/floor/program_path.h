// Programs that kfetch-floor runs besides kfetch (git for the archive),
// found on PATH as a shell would find them.
#pragma once

#include <string>
#include <string_view>

namespace kfloor {

// The absolute path of the program called name ("git"; on Windows its
// ".exe" is added) in the first folder of PATH that holds it, or empty.
std::string findOnPath(std::string_view name);

}  // namespace kfloor
