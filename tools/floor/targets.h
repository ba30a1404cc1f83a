// The targets of one kfetch-floor run: machines M1 to M8 behind the switch
// box, or the machine on the line itself when there is no box ("-").
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kfloor {

struct Target {
    int machine = 0;  // 1 to 8; 0 for the machine on the line with no box
};

inline bool operator==(Target a, Target b) { return a.machine == b.machine; }

struct ParsedTargets {
    std::vector<Target> targets;
    std::string error;  // empty when every word was a good target
};

// Words such as "M3", "m1-m8", "M8-M6" or "-", in the order given; a range
// counts up or down.  A target given twice is an error.
ParsedTargets parseTargets(std::span<const std::string_view> words);

// "M3", or "-" for the machine on the line.
std::string targetName(Target target);

}  // namespace kfloor
