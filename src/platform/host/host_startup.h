// The host's steps of platform start-up, each host's own (its startup.cpp);
// the order they are taken in is the PC model's (platform/process/startup.cpp).
#pragma once

#include <memory>
#include <string>

#include "platform/host/devices.h"

namespace platform {

// First of all, before anything the operator names is looked at: the
// process made safe to open devices in (on Linux: standard descriptors
// that are not open are opened on /dev/null, privileges given up).
void prepareHostProcess();

// The command tail as DOS hands it over, from the host's command line.
std::string hostCommandTail(int argc, char** argv);

// The clock, DOS direct console output and the final exit; they last as
// long as the process.
Devices hostBaseDevices();

// The folder of drive C: the KFETCH_DRIVE_C setting, else the host's own place.
std::string hostDriveC();

// The display, keyboard and speaker for this process's standard input and
// output (a terminal or console, or plain lines).
struct HostConsole {
    std::unique_ptr<Display> display;
    std::unique_ptr<Keyboard> keyboard;
    std::unique_ptr<Speaker> speaker;
};
HostConsole openHostConsole();

}  // namespace platform
