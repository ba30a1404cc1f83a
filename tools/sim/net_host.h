// Network mode: the machine served on a TCP port, as a serial device server
// offers its line: raw (--tcp) or with COM port control (--rfc2217).  One
// client at a time.
#pragma once

#include "sim/controller.h"
#include "sim/sim_options.h"

namespace sim {

// Listens on the address (port 0: one the system picks), prints
//   kfetch-sim: tcp line at HOST:PORT    or
//   kfetch-sim: rfc2217 server at HOST:PORT
// and serves clients until the program was sent and the linger time is over,
// a client that talked has closed, or a stop signal; returns the exit status.
int runNetwork(const Options& options, const MachineConfig& machine);

}  // namespace sim
