// Platform start-up for the real program: settings (KFETCH_*), the terminal,
// the port backend and the signal handlers.
#pragma once

#include <string>
#include <vector>

namespace platform {

void startPlatform(int argc, char** argv);

// The command tail as DOS hands it over: the arguments joined by blanks.
const std::string& commandTail();
void setCommandTail(std::string text);

}  // namespace platform
