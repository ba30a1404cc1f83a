// Platform start-up for the real program: settings (KFETCH_*), the terminal,
// the port backend and the signal handlers.  startPlatform is each host's
// own; the command tail is the PC's.
#pragma once

#include <string>
#include <vector>

namespace platform {

void startPlatform(int argc, char** argv);

// The command tail as DOS hands it over: the arguments joined by blanks.
const std::string& commandTail();
void setCommandTail(std::string text);

}  // namespace platform
