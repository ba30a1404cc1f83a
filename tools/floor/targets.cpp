/*
 * Expands the operator's words into a flat list of machines in the order given, stopping at the
 * first bad or repeated one. Targets added before the error stay in the result, so a caller has to
 * look at the error before using the list.
 */
#include "floor/targets.h"

#include <algorithm>

namespace kfloor {

namespace {

// The machine number of "M1" .. "M8" in any case, else 0.
int machineNumber(std::string_view word) {
    if (word.size() != 2 || (word[0] != 'M' && word[0] != 'm'))
        return 0;
    if (word[1] < '1' || word[1] > '8')
        return 0;
    return word[1] - '0';
}

}  // namespace

ParsedTargets parseTargets(std::span<const std::string_view> words) {
    ParsedTargets parsed;
    auto add = [&parsed](Target t) {
        if (std::find(parsed.targets.begin(), parsed.targets.end(), t) != parsed.targets.end()) {
            parsed.error = "target " + targetName(t) + " is given twice";
            return false;
        }
        parsed.targets.push_back(t);
        return true;
    };
    for (std::string_view word : words) {
        if (word == "-") {
            if (!add(Target{0}))
                return parsed;
            continue;
        }
        // Without a dash the first half is the whole word and last equals first. M1- and M1-M2-M3
        // fail, since what follows the first dash is no machine.
        const std::size_t dash = word.find('-');
        const int first = machineNumber(word.substr(0, dash));
        const int last = dash == std::string_view::npos ? first : machineNumber(word.substr(dash + 1));
        if (first == 0 || last == 0) {
            parsed.error = "bad target '" + std::string(word) +
                           "': give M1 to M8, a range such as M1-M8, or - for the line with no switch box";
            return parsed;
        }
        const int step = first <= last ? 1 : -1;
        // The end test comes after the add, so last is included and a single machine runs once:
        // M8-M6 steps by -1 through 8, 7, 6.
        for (int m = first;; m += step) {
            if (!add(Target{m}))
                return parsed;
            if (m == last)
                break;
        }
    }
    if (parsed.targets.empty() && parsed.error.empty())
        parsed.error = "no target given";
    return parsed;
}

std::string targetName(Target target) {
    return target.machine == 0 ? std::string("-") : "M" + std::to_string(target.machine);
}

}  // namespace kfloor
