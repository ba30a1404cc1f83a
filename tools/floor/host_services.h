// What kfetch-floor needs of its host besides the child process: stop
// requests (SIGINT, SIGTERM, SIGHUP; on Windows the console's Ctrl-C, Break
// and close), where kfetch lies, and the local time.
#pragma once

#include <string>
#include <string_view>

namespace kfloor {

// From here on a stop request is recorded and wakes waitOutput.
void watchStopRequests();
bool stopRequested();

// The file name of kfetch on this host: "kfetch" or "kfetch.exe".
std::string_view kfetchFileName();

// The path of a file of that name in the folder of this program's executable.
std::string besideThisProgram(std::string_view name);

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime localTimeNow();

}  // namespace kfloor
