// One target's run: kfetch started in the folder with a new name, its
// prompts answered, a machine that does not answer in time cancelled with
// a key, a kfetch that does not end ended, and the row of what happened.
#pragma once

#include <string>

#include "floor/options.h"
#include "floor/report.h"
#include "floor/settings_paths.h"

namespace kfloor {

// How long kfetch may take to end after a key (its closing wait is 2 s),
// and after it was asked to end before it is ended outright.
inline constexpr int endAfterKeyMs = 15000;
inline constexpr int endAfterAskMs = 5000;

// The key every prompt and the cancelling get: a space passes each prompt.
inline constexpr std::string_view answerKey = " ";

// kfetch's settling time of the switch box when --settle is not given.
inline constexpr unsigned defaultSettleMs = 200;

// What differs for a machine of a floor file: its kfetch's own platform
// settings, the {machine} of its file name and the port its row names.
struct TargetPlace {
    std::vector<Setting> environment;  // for this kfetch alone (KFETCH_COMn, KFETCH_PORTS)
    std::string machineField;          // empty: M1..M8, or the port for -
    std::string rowPort;               // empty: the port kfetch is given
    std::string name;                  // the machine's name, for the row
};

// folder and kfetch are absolute paths; traced: the operator asked for a
// port trace (KFETCH_TRACE), which goes beside each target's file.  Safe to
// run for several targets at once (one per line of a floor).
Row runTarget(const Options& options, Target target, const std::string& kfetch, const std::string& folder, bool traced,
              const TargetPlace& place = {});

// The switch box's settling time that kfetch waits before it wakes the
// machine: 0 for the line with no box.
unsigned settleMsOf(const Options& options, Target target);

// kfetch's parameters for the target and the file name.
std::vector<std::string> kfetchArguments(const Options& options, Target target, const std::string& name);

// Whether an entry of that name is in the folder, regardless of case (kfetch
// looks names up as DOS does and refuses a name that is taken in any case).
bool nameTaken(const std::string& folder, const std::string& name);

}  // namespace kfloor
