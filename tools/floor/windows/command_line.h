// A Windows command line from separate arguments, quoted so that the C
// runtime of the child splits it back into the same arguments.
#pragma once

#include <string>
#include <vector>

namespace kfloor {

std::string quoteArgument(const std::string& arg);
std::string commandLine(const std::vector<std::string>& args);

}  // namespace kfloor
