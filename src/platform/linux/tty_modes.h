// Host terminal state that the platform changes for the run and must give
// back at its end, even from a signal handler: the input mode of a keyboard
// terminal and a speaker tone left sounding.
#pragma once

#include <string_view>

namespace platform {

// Saves the terminal mode of `fd` (the first time only) and switches it to
// raw input: every byte at once, no echo, no signals from Ctrl-C or Ctrl-Z,
// CR kept as CR.  Output processing stays on.  False if `fd` is no terminal.
bool enterRawInput(int fd);

// Tells which console descriptor has a speaker tone on (-1: none).
void noteToneFd(int fd);

// Silences a tone still on and restores the saved input mode.  Safe in a
// signal handler; does nothing the second time.
void restoreTtyModes();

// The bytes that give a full-screen terminal back (attributes off, cursor
// visible, normal screen), prepared while the screen is in use so that a
// signal handler can send them without the screen library; empty: none.
// Longer texts than the platform keeps are not kept.
void noteScreenReset(int fd, std::string_view bytes);

// restoreTtyModes, then the prepared reset bytes once.  Async-signal-safe.
void resetTerminalFromHandler();

}  // namespace platform
