#include "support/host_environment.h"

#include <cstdlib>

namespace fake {

// An empty value removes a variable on Windows: the C runtime's and the
// process's environment both, which the platform reads.
void setEnvironment(const char* name, const char* value) { ::_putenv_s(name, value); }
void clearEnvironment(const char* name) { ::_putenv_s(name, ""); }

}  // namespace fake
