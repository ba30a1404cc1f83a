// The Linux side of the host waits: a signal handler writes to a pipe that
// each wait watches besides its own descriptors.
#pragma once

namespace platform {

// The read end of the termination pipe (-1 before the signal handlers are
// installed), and the handler's side of it (async-signal-safe).
int terminationFd();
void noteTerminationSignal();
// Made by installSignalHandlers.
void openTerminationPipe();

}  // namespace platform
