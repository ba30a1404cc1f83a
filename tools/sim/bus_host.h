// Bus mode: the PC's ports served on a Unix stream socket or over TCP, one
// client at a time.
#pragma once

#include "sim/controller.h"
#include "sim/sim_options.h"

namespace sim {

// Serves clients one after another until a stop signal (or, with --once, the
// end of the first client); removes the socket file; returns the exit status.
int runBus(const Options& options, const MachineConfig& machine);

}  // namespace sim
