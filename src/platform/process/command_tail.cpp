// The command tail as DOS hands it to the program.
#include "platform/process/startup.h"

namespace platform {

namespace {
std::string tail;
}

const std::string& commandTail() { return tail; }
void setCommandTail(std::string text) { tail = std::move(text); }

}  // namespace platform
