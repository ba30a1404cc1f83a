// Every blocking wait of the host goes through here, so that a termination
// request ends it at once: the host wakes each wait when one comes, and a
// wait that sees it ends the run in order.  No window is left between a
// check of the termination flag and the sleep.  Implemented by each host.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace platform {

// A host object that a wait can watch: a file descriptor on Linux, a
// handle on Windows.
using WaitHandle = std::intptr_t;
inline constexpr WaitHandle noWaitHandle = -1;

// What a wait looks for on a handle, and what it saw there.
inline constexpr unsigned readableEvent = 1u;
inline constexpr unsigned writableEvent = 2u;
inline constexpr unsigned hungUpEvent = 4u;  // closed, failed or gone (always reported)

struct Watch {
    WaitHandle handle = noWaitHandle;
    unsigned wanted = readableEvent;
    unsigned seen = 0;  // set by the wait
};

// Each host provides waitForEventsOrTermination, waitIgnoringTermination and
// wakeHostWaits; waitForEvents and sleepFor are made of them (waits.cpp).

// Waits until one of `watches` has an event or `timeout` passes (negative:
// no limit).  Ends the run (endIfTerminationRequested) when a termination
// request came before or during the wait.  Returns how many watches saw an
// event (0 on timeout or an interrupted wait, -1 on error).
int waitForEvents(Watch* watches, std::size_t count, std::chrono::nanoseconds timeout);

// The same wait for a caller that must put its device in order before the
// run ends: a termination request (one that came before the wait, too) ends
// the wait at once and sets `terminated`, and the run is not ended here;
// the caller then calls endIfTerminationRequested itself.
int waitForEventsOrTermination(Watch* watches, std::size_t count, std::chrono::nanoseconds timeout, bool& terminated);

// A wait that a termination request does not end: for the moment a device
// is given to finish what is under way once the run is to end.
int waitIgnoringTermination(Watch* watches, std::size_t count, std::chrono::nanoseconds timeout);

// Sleeps for `duration`, ending the run at once on a termination request.
void sleepFor(std::chrono::nanoseconds duration);

// Wakes the wait under way, or the next one if none is (safe in a signal
// handler): for events that a wait should see at once (Ctrl-C, a resize, a
// termination request).  That wait returns as an interrupted one would, with 0.
void wakeHostWaits();

}  // namespace platform
