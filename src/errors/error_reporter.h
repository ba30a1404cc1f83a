// The end-of-run hook that reports a run-time error in words.
#pragma once

namespace kfetch {

// Keeps the exit hook's present routine and puts reportRunError in its place.
// Called once, after the platform has started and before the program's own
// start-up.
void installErrorReporter();

// Called by the platform through the exit hook at the end of the run.  When
// the error address is set it writes
//   Dremo runtime error <code> (<text>) at <SSSS>:<OOOO>.<CR><LF>
// by direct console output and clears the address, so the platform adds no
// line of its own.  The exit code is left as it is.  In every case the
// routine kept at installation goes back into the exit hook.
void reportRunError();

}  // namespace kfetch
