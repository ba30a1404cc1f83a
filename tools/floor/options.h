// kfetch-floor's command line: kfetch-floor [OPTION]... TARGET..., or
// kfetch-floor [OPTION]... --floor FILE, or kfetch-floor --page FILE --archive DIR
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "floor/targets.h"

namespace kfloor {

inline constexpr std::string_view defaultNamePattern = "{machine}-{date}-{time}.TXT";
inline constexpr std::string_view reportFileName = "kfetch-floor.csv";
// On the archive's page, a machine with no good backup for as many days needs attention.
inline constexpr unsigned defaultStaleDays = 7;

struct Options {
    bool help = false;
    bool version = false;
    std::vector<Target> targets;
    std::string port = "COM1:";  // as kfetch takes it: COM1: .. COM4:
    std::string speed = "9600";
    std::string box;               // "/1", "/2", "/3", or empty
    std::string settleMs;          // decimal milliseconds, or empty for kfetch's own
    unsigned answerTimeoutS = 60;  // wait for the machine's ready byte
    std::string into;              // folder of the files; empty: the current one
    std::string namePattern = std::string(defaultNamePattern);
    std::string reportPath;                 // empty: INTO/kfetch-floor.csv
    std::string kfetchPath;                 // empty: the kfetch beside kfetch-floor
    std::string floorFile;                  // --floor: the lines and machines in place of targets
    bool check = false;                     // --check: only read the floor file and print it
    unsigned jobs = 0;                      // --jobs: lines run at once; 0: every line
    std::string archive;                    // --archive: the archive's folder (a git repository)
    std::string push;                       // --push: the remote that the night's commit goes to
    std::string pagePath;                   // --page: the archive's page; empty: DIR/index.html
    unsigned staleDays = defaultStaleDays;  // --stale-days
    bool redrawPage = false;                // --page and --archive alone: only draw the page again
};

struct ParsedOptions {
    Options options;
    std::string error;  // a usage error, empty when the command line is good
};

// The arguments after the program name.  Options take their value as the
// next argument or after "="; "--" ends the options.
ParsedOptions parseOptions(std::span<const std::string_view> args);

std::string_view usageText();

}  // namespace kfloor
