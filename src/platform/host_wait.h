// Every blocking wait of the Linux host goes through here, so that a
// termination signal ends it at once: the signal handler writes to a pipe
// that each wait watches besides its own descriptors, and a wait that sees
// it ends the run in order.  No window is left between a check of the
// termination flag and the sleep.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>

namespace platform {

// Waits until one of `fds` has an event or `timeout` passes (negative: no
// limit).  Ends the run (endIfTerminationRequested) when a termination
// signal came before or during the wait.  Returns what ppoll returned
// for `fds` (0 on timeout or an interrupted wait, -1 on error).
int waitForEvents(pollfd* fds, std::size_t count, std::chrono::nanoseconds timeout);

// The same wait for a caller that must put its device in order before the
// run ends: a termination signal (one that came before the wait, too) ends
// the wait at once and sets `terminated`, and the run is not ended here;
// the caller then calls endIfTerminationRequested itself.
int waitForEventsOrTermination(pollfd* fds, std::size_t count, std::chrono::nanoseconds timeout,
                               bool& terminated);

// A wait that a termination signal does not end: for the moment a device is
// given to finish what is under way once the run is to end.
int waitIgnoringTermination(pollfd* fds, std::size_t count, std::chrono::nanoseconds timeout);

// Sleeps for `duration`, ending the run at once on a termination signal.
void sleepFor(std::chrono::nanoseconds duration);

// The read end of the termination pipe (-1 before the signal handlers are
// installed), and the handler's side of it (async-signal-safe).
int terminationFd();
void noteTerminationSignal();
// Wakes the wait under way, or the next one if none is (async-signal-safe):
// for the handlers of other signals that a wait should see at once (Ctrl-C,
// a resize).  That wait returns as an interrupted one would, with 0.
void wakeHostWaits();
// Made by installSignalHandlers.
void openTerminationPipe();

}  // namespace platform
