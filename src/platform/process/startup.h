// Platform start-up for the real program: settings (KFETCH_*), the terminal,
// the port backend and the signal handlers, in startup.cpp's order with the
// host's steps (platform/host/host_startup.h); the command tail is the PC's.
#pragma once

#include <string>
#include <vector>

#include "platform/host/devices.h"

namespace platform {

// Installs the devices and resets every piece of platform state (screen,
// keyboard, I/O error state, heap, exit hook, pacing, the watch for late
// bytes) to its start value.
void installDevices(const Devices& devices);

void startPlatform(int argc, char** argv);

// The command tail as DOS hands it over: the arguments joined by blanks.
const std::string& commandTail();
void setCommandTail(std::string text);

}  // namespace platform
