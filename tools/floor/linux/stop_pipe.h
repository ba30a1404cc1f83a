// The self-pipe that a stop request writes to, so that a wait in poll()
// ends at once (host_services.cpp owns it, child_process.cpp waits on it).
#pragma once

namespace kfloor {

// The read end, or -1 before watchStopRequests.
int stopPipeReadEnd();

}  // namespace kfloor
