// What an interrupted run puts right on its way out: a run that ends by a
// signal or a run-time error instead of through abortRun releases the switch
// box it selected and removes an output file it had not finished.  A
// processor fault removes the file only: the release needs the ports, which
// a signal handler cannot use.
#pragma once

namespace kfetch {

// Hangs into the exit hook in front of the routine installed before it.
void installInterruptedRunCleanup();

// abortRun and the start-up's own end say the run ends in order.
void markOrderlyEnd();

}  // namespace kfetch
