/*
 * Sets and clears variables with the POSIX calls; the 1 lets setenv replace an existing value.
 */
#include "support/host_environment.h"

#include <cstdlib>

namespace fake {

void setEnvironment(const char* name, const char* value) { ::setenv(name, value, 1); }
void clearEnvironment(const char* name) { ::unsetenv(name); }

}  // namespace fake
