/*
 * Turns the command line into Options, or into one error text. parseOptions walks the arguments
 * once, sets the plain flags itself, hands each option that has a value to apply, and collects the
 * rest as target words. Only after the whole line is read does it check which options go together,
 * since they may come in any order. These checks run in a fixed order, and the first that fails
 * gives the error; the target words are parsed last, when there is no floor file.
 */
#include "floor/options.h"

#include <array>
#include <tuple>

#include "floor/name_pattern.h"
#include "floor/text_fields.h"

namespace kfloor {

namespace {

// The limits and choices in this text are written by hand: a change to the ports, speeds, box
// values or other options that apply accepts has to be made here as well.
constexpr std::string_view usage =
    "Usage: kfetch-floor [OPTION]... TARGET...\n"
    "  or:  kfetch-floor [OPTION]... --floor FILE [--check]\n"
    "  or:  kfetch-floor --page FILE --archive DIR [--stale-days N]\n"
    "Fetches the knitting program of each target in turn, unattended, by running\n"
    "kfetch once per target, and reports what became of each.\n"
    "\n"
    "Targets: M1 to M8 behind the switch box, ranges such as M1-M8 (any case), or\n"
    "  - for the machine on the line when there is no switch box.\n"
    "\n"
    "Options (the value as the next argument or after =):\n"
    "  --port COM1:             serial port, COM1: to COM4: (default COM1:)\n"
    "  --speed N                300, 600, 1200, 2400, 4800 or 9600 (default 9600)\n"
    "  --box /1|/2|/3           printer port of the switch box (needed with M1..M8)\n"
    "  --settle MS              settling time of the switch box (kfetch's default 200)\n"
    "  --answer-timeout SECONDS how long a machine may take to answer its wake-up\n"
    "                           before it is given up (default 60); one that\n"
    "                           answered is given up when its program has not come\n"
    "                           in the time that 120000 bytes take at the speed,\n"
    "                           plus 60 s\n"
    "  --into DIR               folder for the files (default: the current folder)\n"
    "  --name PATTERN           file name (default {machine}-{date}-{time}.TXT); the\n"
    "                           fields are {machine} (M1..M8, or the port for -),\n"
    "                           {port}, {date} (YYYYMMDD) and {time} (HHMMSS); a name\n"
    "                           that exists already gets -2, -3, ... before its end\n"
    "  --report FILE            CSV file that gets one row per target (default\n"
    "                           DIR/kfetch-floor.csv)\n"
    "  --kfetch PATH            the kfetch to run (default: the one beside this program)\n"
    "  --floor FILE             the floor file: the lines and their machines, in\n"
    "                           place of the targets and of --port, --speed, --box\n"
    "                           and --settle; {machine} in --name is then the\n"
    "                           machine's archive name (Jacquard_7_hall_B)\n"
    "  --check                  with --floor: only read the floor file and print it\n"
    "  --jobs N                 with --floor: run at most N lines at once (default:\n"
    "                           every line); a line's machines always run in turn\n"
    "  --archive DIR            with --floor: keep each machine's program in the git\n"
    "                           repository DIR (made when missing), one file per\n"
    "                           machine, one commit per run of the new and changed\n"
    "                           programs; kfetch saves into DIR/.incoming, the report\n"
    "                           is DIR/kfetch-floor.csv unless --report is given\n"
    "  --push REMOTE            with --archive: git push the archive to REMOTE after\n"
    "                           the commit, to the branch named after the floor\n"
    "                           file (hall-b.floor: hall-b)\n"
    "  --page FILE              the archive's page (default DIR/index.html); given\n"
    "                           with --archive alone, the page is drawn again from\n"
    "                           the archive and nothing is fetched\n"
    "  --stale-days N           on the page, a machine with no good backup for N\n"
    "                           days needs attention (default 7)\n"
    "  --help                   show this text\n"
    "  --version                show the version\n"
    "\n"
    "Exit status: 0 every program was saved (with --archive: and archived, and\n"
    "pushed when asked), 1 one or more were not, 2 a usage error or an archive\n"
    "that cannot be used (nothing was fetched).\n";

// parseOptions passes apply only names from this list. A name added here without a branch in apply
// would be accepted and its value dropped without a word.
constexpr std::array<std::string_view, 15> valueOptions = {
    "--port",   "--speed", "--box",  "--settle",  "--answer-timeout", "--into", "--name",      "--report",
    "--kfetch", "--floor", "--jobs", "--archive", "--push",           "--page", "--stale-days"};

// Compared as text and stored as text, so 9600 passes and 09600 does not.
constexpr std::array<std::string_view, 6> speeds = {"300", "600", "1200", "2400", "4800", "9600"};

bool takesValue(std::string_view name) {
    for (std::string_view o : valueOptions)
        if (o == name)
            return true;
    return false;
}

// One option with its value; the error text, or empty.
std::string apply(Options& o, std::string_view name, std::string_view value) {
    if (name == "--port") {
        // Any case is taken and the colon may be left out: com2 becomes COM2 and then COM2:, the
        // one form that is stored.
        std::string port = upper(value);
        if (port.size() == 4)
            port += ':';
        // The length is tested first, so that the indexes up to 4 are valid when the characters
        // are looked at.
        if (port.size() != 5 || port.compare(0, 3, "COM") != 0 || port[3] < '1' || port[3] > '4' || port[4] != ':')
            return "bad --port '" + std::string(value) + "': give COM1: to COM4:";
        o.port = port;
        return "";
    }
    if (name == "--speed") {
        for (std::string_view s : speeds)
            if (s == value) {
                o.speed = std::string(value);
                return "";
            }
        return "bad --speed '" + std::string(value) + "': give 300, 600, 1200, 2400, 4800 or 9600";
    }
    if (name == "--box") {
        if (value != "/1" && value != "/2" && value != "/3")
            return "bad --box '" + std::string(value) + "': give /1, /2 or /3";
        o.box = std::string(value);
        return "";
    }
    if (name == "--settle") {
        unsigned ms = 0;
        if (!decimal(value, 65535, ms))
            return "bad --settle '" + std::string(value) + "': give milliseconds from 0 to 65535";
        // Kept as text so that empty can mean not given: 0 is a valid settling time, and the check
        // that --settle goes with --box must tell the two apart.
        o.settleMs = std::to_string(ms);
        return "";
    }
    if (name == "--answer-timeout") {
        unsigned s = 0;
        if (!decimal(value, 86400, s) || s == 0)
            return "bad --answer-timeout '" + std::string(value) + "': give seconds from 1 to 86400";
        o.answerTimeoutS = s;
        return "";
    }
    if (name == "--jobs") {
        unsigned n = 0;
        // Zero is refused because o.jobs == 0 stands for an option that was not given, which the
        // check against --floor relies on.
        if (!decimal(value, 1000, n) || n == 0)
            return "bad --jobs '" + std::string(value) + "': give a number of lines from 1 to 1000";
        o.jobs = n;
        return "";
    }
    if (name == "--stale-days") {
        unsigned days = 0;
        if (!decimal(value, 3650, days) || days == 0)
            return "bad --stale-days '" + std::string(value) + "': give days from 1 to 3650";
        o.staleDays = days;
        return "";
    }
    // The values from here on are free text, and the later checks read an empty one as an option
    // not given; so --archive= must fail here rather than pass as no archive.
    if (value.empty())
        return "option " + std::string(name) + " needs a value";
    if (name == "--into")
        o.into = std::string(value);
    else if (name == "--name") {
        // Checked while parsing, so that a bad pattern stops the program before anything is
        // fetched and expandNamePattern gets only patterns that passed.
        const std::string problem = checkNamePattern(value);
        if (!problem.empty())
            return "bad --name '" + std::string(value) + "': " + problem;
        o.namePattern = std::string(value);
    } else if (name == "--report")
        o.reportPath = std::string(value);
    else if (name == "--kfetch")
        o.kfetchPath = std::string(value);
    else if (name == "--floor")
        o.floorFile = std::string(value);
    else if (name == "--archive")
        o.archive = std::string(value);
    else if (name == "--push")
        o.push = std::string(value);
    else if (name == "--page")
        o.pagePath = std::string(value);
    return "";
}

}  // namespace

ParsedOptions parseOptions(std::span<const std::string_view> args) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    std::vector<std::string_view> words;
    // Kept only for the message when --floor is given too, because the floor file sets these
    // values for each line.
    std::string lineOption;  // the first of --port, --speed, --box, --settle given
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Words are whatever does not begin with two dashes, the lone - that names the line
        // without a switch box, and everything after --.
        if (optionsEnded || arg == "-" || arg.substr(0, 2) != "--") {
            // A single dash with more behind it, such as -M1, is taken for a mistyped option
            // rather than passed on as a target.
            if (!optionsEnded && arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
                parsed.error = "unknown option '" + std::string(arg) + "'";
                return parsed;
            }
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help") {
            // Only sets a flag and reads on, so a wrong option later in the line is still reported
            // in place of the help.
            o.help = true;
            continue;
        }
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        if (arg == "--check") {
            o.check = true;
            continue;
        }
        std::string_view name = arg;
        std::string_view value;
        // Splits at the first '=' only, so the value may hold others: --into=a=b gives the folder
        // a=b.
        const std::size_t eq = arg.find('=');
        if (eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // A flag written with a value, such as --check=yes, ends here too, since the flags above
        // match only the bare word.
        if (!takesValue(name)) {
            parsed.error = "unknown option '" + std::string(name) + "'";
            return parsed;
        }
        if (eq == std::string_view::npos) {
            if (i + 1 >= args.size()) {
                parsed.error = "option " + std::string(name) + " needs a value";
                return parsed;
            }
            // The next argument is the value whatever it looks like, and the index moves past it:
            // in --into --check the folder is --check and no check is asked for.
            value = args[++i];
        }
        if (lineOption.empty() && (name == "--port" || name == "--speed" || name == "--box" || name == "--settle"))
            lineOption = std::string(name);
        // An option given twice keeps its last value, as apply simply overwrites, but each value
        // must be valid by itself.
        parsed.error = apply(o, name, value);
        if (!parsed.error.empty())
            return parsed;
    }
    // Help and version need no targets, so the checks of what goes together are left out for them.
    if (o.help || o.version)
        return parsed;
    if (!o.pagePath.empty() && o.archive.empty()) {
        parsed.error = "--page goes with --archive DIR";
        return parsed;
    }
    // Must come before the rule below that --archive needs --floor: --page with --archive alone is
    // the one case where an archive goes without a floor file.
    if (!o.pagePath.empty() && o.floorFile.empty() && words.empty()) {
        o.redrawPage = true;
        return parsed;
    }
    if (o.check && o.floorFile.empty()) {
        parsed.error = "--check goes with --floor FILE";
        return parsed;
    }
    // Each row holds whether an option was given, the condition that rules it out, and the
    // message. The first row that fits wins: --push without --archive is reported before a missing
    // --floor for --jobs.
    for (const auto& [given, needs, what] :
         {std::tuple{!o.push.empty(), o.archive.empty(), "--push goes with --archive DIR"},
          std::tuple{!o.archive.empty(), o.floorFile.empty(), "--archive goes with --floor FILE"},
          std::tuple{o.jobs != 0, o.floorFile.empty(), "--jobs goes with --floor FILE"},
          std::tuple{!o.archive.empty(), !o.into.empty(),
                     "--into goes without --archive: kfetch saves into the archive's folder"}})
        if (given && needs) {
            parsed.error = what;
            return parsed;
        }
    // With a floor file the targets stay empty and the function returns here, since the machines
    // and line settings come from that file.
    if (!o.floorFile.empty()) {
        if (!words.empty())
            parsed.error = "--floor " + o.floorFile + " names the machines: give no targets with it";
        else if (!lineOption.empty())
            parsed.error = lineOption + " goes with targets: the floor file " + o.floorFile + " gives each line's";
        return parsed;
    }

    ParsedTargets targets = parseTargets(words);
    if (!targets.error.empty()) {
        parsed.error = targets.error;
        return parsed;
    }
    o.targets = std::move(targets.targets);
    // Machine 0 is the one on a line without a switch box, so - passes without --box while M1-M3
    // needs it.
    bool machines = false;
    for (Target t : o.targets)
        machines = machines || t.machine != 0;
    if (machines && o.box.empty())
        parsed.error = "machine targets need --box /1, /2 or /3 (the printer port of the switch box)";
    else if (!o.settleMs.empty() && o.box.empty())
        parsed.error = "--settle goes with --box";
    return parsed;
}

// The view points at a string literal and so stays valid for as long as the program runs.
std::string_view usageText() { return usage; }

}  // namespace kfloor
