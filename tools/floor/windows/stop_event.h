// The event that a stop request sets, so that a wait for kfetch's output
// ends at once (host_services.cpp owns it, child_process.cpp waits on it).
#pragma once

#include <windows.h>

namespace kfloor {

// Null before watchStopRequests.
HANDLE stopEvent();

}  // namespace kfloor
