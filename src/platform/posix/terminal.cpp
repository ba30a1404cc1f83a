#include "platform/posix/terminal.h"

#include <unistd.h>

namespace platform {

Terminal openTerminal() {
    Terminal t;
    // The keyboard first: it saves the terminal's mode before curses changes it.
    t.keyboard = makeTtyKeyboard(STDIN_FILENO);
    t.display = openCursesDisplay();
    if (!t.display)
        t.display = makePlainDisplay(STDOUT_FILENO);
    t.speaker = makeHostSpeaker(*t.display);
    return t;
}

}  // namespace platform
