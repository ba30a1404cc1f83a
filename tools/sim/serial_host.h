// Serial mode: the machine on a new pseudo-terminal or on a serial device.
#pragma once

#include "sim/controller.h"
#include "sim/sim_options.h"

namespace sim {

// Runs until the program was sent and the linger time is over, the other
// side closed after talking, or a stop signal; returns the exit status.
int runSerial(const Options& options, const MachineConfig& machine);

}  // namespace sim
