// The switch box on a printer port that routes the serial line to one of up
// to eight machines, driven by a strobe and acknowledge handshake.
#pragma once

namespace kfetch {

// Strobe released and data lines driven on all three printer ports.
void resetPrinterPorts();
// Routes the line to the chosen machine; on a failure shows 38 or 37 and ends the run.
void selectMachine();
// Puts the box back to idle; when it does not confirm, shows 38 and ends the run.
void releaseMachine();
// For a run that ends without its exit routine: puts the idle code on the
// data lines and releases the strobe if a machine is selected; no waiting,
// no message.
void releaseMachineQuietly();

inline constexpr int boxDidNotSelectMessage = 37;
inline constexpr int boxNotReadyMessage = 38;

}  // namespace kfetch
