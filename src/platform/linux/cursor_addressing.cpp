// Kept apart: term.h defines capability names (bell, columns, lines) as macros.
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include "platform/linux/curses_display.h"

namespace platform {

bool terminalHasCursorAddressing() {
    int status = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &status) != OK)
        return false;
    const char* cup = tigetstr("cup");
    bool ok = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
    del_curterm(cur_term);
    return ok;
}

}  // namespace platform
