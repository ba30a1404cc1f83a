// The Linux side of the host waits: a signal handler writes to a pipe that
// each wait watches besides its own descriptors.
#pragma once

namespace platform {

// The read end of the termination pipe (-1 before the signal handlers are
// installed); wakeHostWaits writes to the other end.
int terminationFd();
// Made by installSignalHandlers.
void openTerminationPipe();

}  // namespace platform
