// What kfetch-floor needs of its host besides the child process: stop
// requests (SIGINT, SIGTERM, SIGHUP; on Windows the console's Ctrl-C, Break
// and close), where kfetch lies, and the local time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kfloor {

// Standard input, output and error made valid before anything is opened: one
// that is closed gets the null device, so that the report never takes its
// place (as kfetch does).
void makeStandardStreamsValid();

// The environment that kfetch inherits.
std::optional<std::string> environmentValue(const std::string& name);
void setEnvironmentValue(const std::string& name, const std::string& value);

// Whether KFETCH_COM1.. and KFETCH_LPT1.. name host paths (Linux devices)
// rather than device names (Windows: COM7).
bool portSettingsArePaths();

// From here on a stop request is recorded and wakes waitOutput.
void watchStopRequests();
bool stopRequested();

// The host's own device of COM port n, as kfetch takes it in KFETCH_COMn:
// "/dev/ttyS4" for COM5 on Linux, "COM5" on Windows.
std::string hostComDevice(int n);

// The file name of kfetch on this host: "kfetch" or "kfetch.exe".
std::string_view kfetchFileName();

// The path of a file of that name in the folder of this program's executable.
std::string besideThisProgram(std::string_view name);

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime localTimeNow();

}  // namespace kfloor
