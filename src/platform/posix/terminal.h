// The terminal side of the PC: the display, the keyboard and the speaker
// that the console stands on, chosen for what this process's standard input
// and output are.
#pragma once

#include <memory>

#include "platform/host/devices.h"
#include "platform/screen/key_decoder.h"

namespace platform {

struct Terminal {
    std::unique_ptr<Display> display;
    std::unique_ptr<Keyboard> keyboard;
    std::unique_ptr<Speaker> speaker;
};

// Standard input and output both terminals with cursor addressing: the
// screen drawn with curses.  Otherwise plain UTF-8 lines on standard output.
// The keyboard reads standard input, the speaker rings the display's bell
// unless the PC speaker of a Linux virtual console can be used.
Terminal openTerminal();

// The parts, also for tests.

// The 80 x 25 screen on the terminal of standard input and output, or null
// when they are not both terminals with cursor addressing.  While the
// terminal is smaller than that, it shows the size needed instead.
std::unique_ptr<Display> openCursesDisplay();

// What the program writes, as UTF-8 lines on `fd`; no cursor control.
std::unique_ptr<Display> makePlainDisplay(int fd);

// Keys from `fd`.  A terminal is switched to raw input (given back by
// Display::close) and its escape sequences decoded; from anything else the
// bytes are the keys, in order, until its end; after it no key is ever
// waiting, inputEnded() is true, waits sleep without spinning and
// inputHandle() is noWaitHandle.
std::unique_ptr<Keyboard> makeTtyKeyboard(int fd, unsigned escTimeoutMs = defaultEscTimeoutMs);

// Tones on the PC speaker of the Linux virtual console that is standard
// input or output, if there is one; otherwise one bell of `bells` per
// sequence of tones.  The caller keeps the tone's length by its delay.
std::unique_ptr<Speaker> makeHostSpeaker(Display& bells);

}  // namespace platform
