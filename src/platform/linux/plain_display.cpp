// Plain lines on a descriptor (standard output that is not a terminal, or
// one without cursor addressing): LF line ends, a bell only on a terminal.
#include <unistd.h>

#include "platform/posix/fd_io.h"
#include "platform/posix/terminal.h"
#include "platform/linux/tty_modes.h"
#include "platform/screen/plain_display.h"

namespace platform {

std::unique_ptr<Display> makePlainDisplay(int fd) {
    PlainOutput output;
    // A full disk: the log is lost, the run goes on.  A closed pipe also
    // raises SIGPIPE, which ends the run in order at its next wait.
    output.write = [fd](std::string_view bytes) { writeAll(fd, bytes); };
    output.lineEnd = "\n";
    output.takesBell = [fd] { return isatty(fd) == 1; };
    output.restoreModes = restoreTtyModes;
    return makePlainDisplay(std::move(output));
}

}  // namespace platform
