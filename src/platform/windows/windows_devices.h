// The Windows host's devices: the console's screen and keys, the speaker,
// the clock and the serial lines (the comm API), standing under the same
// seam as the Linux host's.  Handles are given as void* (a HANDLE), so that
// this contract needs no Windows header.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/host/devices.h"
#include "platform/uart/uart_model.h"

namespace platform {

// ---- Waits ----------------------------------------------------------------
// Every blocking wait of this host's devices goes through waitForHandles,
// which the host's wake event ends at once: set it (wakeWindowsWaits, safe
// from a console control handler's thread) when a termination request, a
// Ctrl-C or a resize is to be seen at once.

// Waits until one of `handles` is signalled or `timeout` passes (negative:
// no limit).  Ends the run (endIfTerminationRequested) when a termination
// request came before or during the wait.  Gives the index of a signalled
// handle, or -1 (timeout, or a wake).
int waitForHandles(void* const* handles, std::size_t count, std::chrono::milliseconds timeout);
void wakeWindowsWaits();
// The event that wakeWindowsWaits sets (auto-reset), for waits of their own.
void* windowsWakeEvent();

// Delays and time with the system timer at 1 ms resolution for as long as
// the clock lives (the default resolution, 15.6 ms, would stretch every
// short delay).
std::unique_ptr<Clock> makeWindowsClock();

// ---- Console --------------------------------------------------------------

// The 80 x 25 screen in the console of standard output, drawn at the top of
// its window with WriteConsoleOutputW (only changed rows); rows with
// blinking cells through terminal sequences where the console takes them,
// else shown steady.  Null when standard output is not a console.  At close
// the console's modes come back and its cursor goes below the final screen,
// which stays readable.
std::unique_ptr<Display> openConsoleDisplay();

// What the program writes, as UTF-8 lines on standard output (a pipe or a
// file); no cursor control.
std::unique_ptr<Display> makeWindowsPlainDisplay();

// Keys from standard input.  A console: its key events with ReadConsoleInputW
// (no echo, no line editing, Ctrl-C as a key, no quick edit selection; given
// back by restoreConsoleModes), mapped to PC keys.  A pipe or a file: its bytes are
// the keys, until its end, after which inputEnded() is true.  Ctrl-C and
// Ctrl-Break that come as console control events are the key 3 (the
// console ends the run on it while the break key is on).
std::unique_ptr<Keyboard> makeConsoleKeyboard();

// The handle that is signalled while input waits for the keyboard made by
// makeConsoleKeyboard (the console's input handle, or the event of the
// thread that reads a pipe or a file), or null: no keyboard, or input that
// has ended.
void* keyboardWaitHandle();

// Gives the console of standard input and output back in the modes it had
// when the devices took it.
void restoreConsoleModes();

// ---- Speaker --------------------------------------------------------------

// Tones with Beep, sounded by a thread of its own from the lengths that the
// program's start and stop give them, so that the program's delays keep
// their time (see tone_sequence.h).
std::unique_ptr<Speaker> makeBeepSpeaker();

// ---- Serial lines -----------------------------------------------------------

// Opens the serial device `name` ("COM1", "COM7", or a device path) for the
// run, for exclusive use: raw bytes, every flow control off, reads that
// never block.  Null when no such device exists (the port is absent
// hardware); ends the run with deviceFailure when it exists but cannot be
// used (held by another program, not a serial device).  A device that goes
// away during the run ends it as "the serial device has gone away" (162).
// The line has no handle to wait on (wakeFd -1): it is read at most once a
// millisecond while the pacing sleeps, and the driver buffers meanwhile.
std::unique_ptr<SerialHost> openCommLine(const std::string& name);

}  // namespace platform
