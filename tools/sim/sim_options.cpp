/*
 * Turns the command line into an Options value or one error text, and Options into the settings of
 * the simulated machines. parseOptions splits each argument into name and value, and apply checks
 * the value and stores it in its field. The names seen are kept in a set, which checkCombinations
 * reads once all arguments are stored, so the order of options does not matter to the rules
 * between them. An empty string means no error throughout, and the first error ends the work.
 * machineConfigFor and floorMachinesFor then carry the parsed fields over to one machine or to
 * eight.
 */
#include "sim/sim_options.h"

#include <array>
#include <charconv>
#include <set>
#include <type_traits>

#include "platform/network/net_address.h"

namespace sim {

namespace {

// Plain text that nothing ties to the code: a changed limit, default or list of choices has to be
// changed here too. The speeds, for one, stand here, in the array below and in the error text of
// --speed.
constexpr std::string_view usage =
    "Usage: kfetch-sim [OPTION]...\n"
    "Plays a knitting machine's controller on a serial line for kfetch: it waits\n"
    "for the wake-up (three 0x01 bytes), answers \"*\", waits for the request\n"
    "(\"W\", \"-\", CR), sends its program and then stays silent.\n"
    "\n"
    "Serial mode (default): a new pseudo-terminal, whose path is printed as\n"
    "  kfetch-sim: serial line at PATH\n"
    "  --device PATH            use this serial device instead (null-modem cable)\n"
    "  --frame 7O1|8N1          frame on --device (default 7O1)\n"
    "  --speed BAUD             300 600 1200 2400 4800 9600 19200 38400 57600 115200\n"
    "                           (default 9600)\n"
    "  --pty-link-file PATH     write the line's path to the file PATH\n"
    "  --link PATH              make PATH a symbolic link to the line (removed at exit)\n"
    "  --linger MS              stay this long after the program was sent (default\n"
    "                           5000); ends earlier when the other side closes\n"
    "\n"
    "Bus mode: --bus PATH serves the device bus of KFETCH_PORTS=bus:PATH on a Unix\n"
    "socket at PATH, printed as\n"
    "  kfetch-sim: bus at PATH\n"
    "or --bus-tcp HOST:PORT the same bus over TCP (KFETCH_PORTS=bus:tcp:HOST:PORT),\n"
    "on the address HOST (127.0.0.1, [::1], a name); port 0 takes a free port, and\n"
    "the port taken is printed as\n"
    "  kfetch-sim: bus at tcp:HOST:PORT\n"
    "with a UART and machine at 0x3F8, 0x2F8, 0x3E8, 0x2E8, a switch box at 0x378,\n"
    "0x278, 0x3BC and 0xFF from every other port.  Each client starts afresh.\n"
    "  --once                   end when the first client disconnects\n"
    "  --offer-on-read N        offer a byte no earlier than the Nth status read\n"
    "                           after the previous byte was taken\n"
    "  --line-errors            the first 3 program bytes come with an error flag\n"
    "                           (0x65 parity, 0x69 framing, 0x63 overrun) shown on\n"
    "                           one status read\n"
    "  --box KIND               normal (default), absent (acknowledge always high),\n"
    "                           stuck-low (always low), no-release (stays low once\n"
    "                           a machine was selected)\n"
    "  --floor                  each machine M1..M8 behind a switch box is one of its\n"
    "                           own: it sends the program followed by its name\n"
    "  --silent-machines LIST   with --floor, these machines never answer (M3,M5)\n"
    "  --reply-delay MS         each reply goes out MS ms late (0 to 1000), as over a\n"
    "                           bus across a network\n"
    "  --plain-requests         know only in and out: hello and reads (many status\n"
    "                           reads in one request) are answered err, as a server\n"
    "                           made before them does\n"
    "  The line runs at the speed the UART is programmed for.\n"
    "\n"
    "Network mode: the machine on a TCP port, as a serial device server offers a\n"
    "line; HOST:PORT as 127.0.0.1:2217, [::1]:2217 or localhost:2217 (port 0: one\n"
    "the system picks), printed as\n"
    "  kfetch-sim: tcp line at HOST:PORT      (--tcp)\n"
    "  kfetch-sim: rfc2217 server at HOST:PORT (--rfc2217)\n"
    "  --tcp HOST:PORT          raw TCP: bytes as they are, at --speed\n"
    "  --rfc2217 HOST:PORT      Telnet with COM port control (RFC 2217): the line\n"
    "                           runs at the speed the client sets; each setting is\n"
    "                           printed as \"kfetch-sim: client set ...\" and\n"
    "                           logged as \"MS set ...\"\n"
    "  --server-fault KIND      refuse-com-port, wrong-speed, wrong-frame or silent\n"
    "                           (never answers a COM port command)\n"
    "  --interleave-commands N  after every N program bytes, a Telnet NOP, a modem\n"
    "                           state report and an offer to echo\n"
    "  --speed and --linger as in serial mode (--linger default 15000 here); one\n"
    "                           client at a time.\n"
    "\n"
    "All modes:\n"
    "  --program FILE           send this file as the program (a regular file of\n"
    "                           at most 16 MiB)\n"
    "  --sample-size N          send a generated sample of N bytes (default 2048)\n"
    "  --pace line|fast         line: 10 bits a byte at the line speed (default);\n"
    "                           fast: as fast as the other side takes them\n"
    "  --log FILE               log each port access (bus) or line byte (serial)\n"
    "  --noise-before-star N    N bytes of noise, any value but \"*\", before \"*\"\n"
    "  --star-delay MS          pause before \"*\"\n"
    "  --silent                 never answer\n"
    "  --noise-before-program N N bytes of value 31 and above before the program\n"
    "  --gap-every N            a pause after every N program bytes (with --gap-ms)\n"
    "  --gap-ms MS              length of that pause\n"
    "  --gap-reads N            with --bus or --bus-tcp: that pause lasts also until\n"
    "                           the Nth status read that found no byte\n"
    "  --gap-until PATH         in serial mode: that pause lasts also until a file\n"
    "                           PATH exists\n"
    "  --help                   show this text\n"
    "\n"
    "Exit status: 0 done, 1 a host failure, 2 a bad command line.\n";

// The rates --speed accepts. In serial mode a rate also has to be known to platform::speedCode,
// because setRaw falls back to 9600 baud for one that is not.
constexpr std::array<unsigned, 10> speeds = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Takes decimal digits only, with both limits included. from_chars skips no blanks and accepts no
// sign for an unsigned type, it reports a number too large for the type, and the test of end
// refuses trailing text: "12x" stops at the x. A number outside the limits has already been
// written to out when false is returned, so callers use out only after true.
bool parseNumber(std::string_view text, unsigned long long low, unsigned long long high, unsigned long long& out) {
    if (text.empty())
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

// Gets the same limits that parseNumber was given, so the range in the message is the range that
// was checked.
std::string numberError(std::string_view name, std::string_view value, unsigned long long low,
                        unsigned long long high) {
    return "option " + std::string(name) + ": '" + std::string(value) + "' is not a whole number from " +
           std::to_string(low) + " to " + std::to_string(high);
}

// Decides whether parseOptions may take the next argument as the value. An option added to apply
// has to be listed here or in isFlag, or parseOptions refuses it as unknown before apply sees it.
bool takesValue(std::string_view name) {
    // The size has to grow with the list. Too small a number does not compile; too large a one
    // leaves empty names at the end, which match nothing, since a name from parseOptions has at
    // least its two dashes.
    static constexpr std::array<std::string_view, 27> withValue = {"--reply-delay",
                                                                   "--tcp",
                                                                   "--rfc2217",
                                                                   "--server-fault",
                                                                   "--interleave-commands",
                                                                   "--silent-machines",
                                                                   "--bus",
                                                                   "--bus-tcp",
                                                                   "--device",
                                                                   "--frame",
                                                                   "--speed",
                                                                   "--pty-link-file",
                                                                   "--link",
                                                                   "--linger",
                                                                   "--offer-on-read",
                                                                   "--box",
                                                                   "--log",
                                                                   "--program",
                                                                   "--sample-size",
                                                                   "--pace",
                                                                   "--noise-before-star",
                                                                   "--star-delay",
                                                                   "--noise-before-program",
                                                                   "--gap-every",
                                                                   "--gap-ms",
                                                                   "--gap-reads",
                                                                   "--gap-until"};
    for (std::string_view n : withValue)
        if (n == name)
            return true;
    return false;
}

// These stand alone: parseOptions refuses a value written after "=", even an empty one, and leaves
// the next argument to be read as an option of its own.
bool isFlag(std::string_view name) {
    return name == "--once" || name == "--line-errors" || name == "--silent" || name == "--floor" ||
           name == "--plain-requests" || name == "--help";
}

// Applies one option with its value; returns an error text or "".
std::string apply(Options& o, std::string_view name, std::string_view value) {
    // Stores a number in a field of whatever integer type it has. The cast does not check that the
    // number fits, so the upper limit passed in has to lie within the field's type. On an error
    // the field keeps its default.
    auto number = [&](unsigned long long low, unsigned long long high, auto& field) -> std::string {
        unsigned long long n = 0;
        if (!parseNumber(value, low, high, n))
            return numberError(name, value, low, high);
        // decltype(field) is a reference type here, and the cast needs the plain type behind it.
        field = static_cast<std::remove_reference_t<decltype(field)>>(n);
        return "";
    };
    // An empty path is refused because an empty field stands for an option that was not given:
    // runSerial, for one, opens a pseudo-terminal when devicePath is empty.
    auto path = [&](std::string& field) -> std::string {
        if (value.empty())
            return "option " + std::string(name) + " needs a path";
        field = value;
        return "";
    };
    // One hour in milliseconds.
    constexpr unsigned long long maxMs = 3'600'000;
    // 16 * 1024 * 1024, the same number as maxProgramFileSize, so a generated sample and a program
    // file have the same upper limit. Raise both together.
    constexpr unsigned long long maxCount = 16'777'216;

    if (name == "--bus")
        return path(o.busPath);
    if (name == "--bus-tcp") {
        std::string reason;
        // Port 0 has to be let through, as it asks for a free port. The parser puts its reason for
        // a refusal into the text that the message below shows.
        o.busTcp = platform::parseNetAddress(value, platform::PortZero::allowed, reason);
        if (!o.busTcp)
            return "option --bus-tcp: '" + std::string(value) + "' is not HOST:PORT (" + reason + ")";
        return "";
    }
    if (name == "--tcp" || name == "--rfc2217") {
        // Both options fill lineTcp, and this flag alone tells them apart afterwards. Giving both
        // is refused later, in checkCombinations, so it does not matter that the second one
        // overwrites the first.
        o.rfc2217 = name == "--rfc2217";
        std::string reason;
        o.lineTcp = platform::parseNetAddress(value, platform::PortZero::allowed, reason);
        if (!o.lineTcp)
            return "option " + std::string(name) + ": '" + std::string(value) + "' is not HOST:PORT (" + reason + ")";
        return "";
    }
    if (name == "--interleave-commands")
        return number(1, maxCount, o.interleaveEvery);
    if (name == "--server-fault") {
        if (!parseServerFault(value, o.serverFault))
            return "option --server-fault: '" + std::string(value) +
                   "' is not refuse-com-port, wrong-speed, wrong-frame or silent";
        return "";
    }
    if (name == "--device")
        return path(o.devicePath);
    if (name == "--pty-link-file")
        return path(o.ptyLinkFile);
    if (name == "--link")
        return path(o.linkPath);
    if (name == "--log")
        return path(o.logPath);
    if (name == "--program")
        return path(o.programPath);
    // Up to a day, more than the hour the other times may have. With 0, serial mode ends in the
    // same pass of its loop that finds the program sent.
    if (name == "--linger")
        return number(0, 86'400'000, o.lingerMs);
    if (name == "--offer-on-read")
        return number(1, maxCount, o.offerOnRead);
    if (name == "--sample-size")
        return number(1, maxCount, o.sampleSize);
    if (name == "--noise-before-star")
        return number(0, maxCount, o.noiseBeforeStar);
    if (name == "--star-delay")
        return number(0, maxMs, o.starDelayMs);
    if (name == "--noise-before-program")
        return number(0, maxCount, o.noiseBeforeProgram);
    // Starts at 1, since a pause after every 0 bytes has no meaning; the length of the pause may
    // be 0.
    if (name == "--gap-every")
        return number(1, maxCount, o.gapEvery);
    if (name == "--gap-ms")
        return number(0, maxMs, o.gapMs);
    if (name == "--gap-reads")
        return number(1, maxCount, o.gapReads);
    if (name == "--reply-delay")
        return number(0, 1000, o.replyDelayMs);
    if (name == "--plain-requests") {
        o.plainRequests = true;
        return "";
    }
    if (name == "--gap-until")
        return path(o.gapUntilPath);
    if (name == "--once") {
        o.once = true;
        return "";
    }
    if (name == "--line-errors") {
        o.lineErrors = true;
        return "";
    }
    if (name == "--silent") {
        o.silent = true;
        return "";
    }
    if (name == "--floor") {
        o.floor = true;
        return "";
    }
    if (name == "--silent-machines") {
        // Each pass takes one name off the front. With "M3,M5" the first comma is at 2, so "M3"
        // sets entry 2 and "M5" remains; no comma is found then, substr takes all that is left,
        // entry 4 is set and the loop returns. An empty item, as after a trailing comma, fails the
        // size test, which has to come first because the tests after it read both characters. A
        // name listed twice just sets its entry again.
        for (std::string_view rest = value;;) {
            const std::size_t comma = rest.find(',');
            const std::string_view m = rest.substr(0, comma);
            if (m.size() != 2 || (m[0] != 'M' && m[0] != 'm') || m[1] < '1' || m[1] > '8')
                return "option --silent-machines: '" + std::string(value) +
                       "' is not a list of M1 to M8, such as M3,M5";
            o.silentMachines[static_cast<std::size_t>(m[1] - '1')] = true;
            if (comma == std::string_view::npos)
                return "";
            rest.remove_prefix(comma + 1);
        }
    }
    if (name == "--help") {
        // parseOptions looks at this flag right after the call and stops reading there.
        o.help = true;
        return "";
    }
    if (name == "--speed") {
        unsigned long long n = 0;
        // The range only bounds the parse; the list decides. Text that is no number and a number
        // not in the list, such as 14400, both end at the message below. The comparison is by
        // value, so "09600" counts as 9600.
        if (parseNumber(value, 1, 1'000'000, n))
            for (unsigned s : speeds)
                if (s == n) {
                    o.speed = s;
                    return "";
                }
        return "option --speed: '" + std::string(value) +
               "' is not one of 300 600 1200 2400 4800 9600 19200 38400 57600 115200";
    }
    if (name == "--frame") {
        if (value == "7O1" || value == "7o1")
            o.sevenOddOne = true;
        else if (value == "8N1" || value == "8n1")
            o.sevenOddOne = false;
        else
            return "option --frame: '" + std::string(value) + "' is not 7O1 or 8N1";
        return "";
    }
    if (name == "--pace") {
        if (value == "line")
            o.pace = Pace::line;
        else if (value == "fast")
            o.pace = Pace::fast;
        else
            return "option --pace: '" + std::string(value) + "' is not line or fast";
        return "";
    }
    if (name == "--box") {
        if (!parseBoxKind(value, o.box))
            return "option --box: '" + std::string(value) + "' is not normal, absent, stuck-low or no-release";
        return "";
    }
    // parseOptions filters names first, so this is reached only for a name that takesValue or
    // isFlag lists and no branch above handles.
    return "unknown option " + std::string(name);
}

// Options that belong to one mode only.
std::string checkCombinations(const Options& o, const std::set<std::string, std::less<>>& given) {
    // The rules below mostly ask which options were given and not what the fields hold, because a
    // field cannot show that an option repeated its default: --speed 9600 together with --bus is
    // an error although 9600 is the default speed.
    const bool bus = busMode(o);
    const bool net = o.lineTcp.has_value();
    // The checks on modes come first. Once they pass, at most one mode option was given, and the
    // later messages can name that one.
    if (given.contains("--bus") && given.contains("--bus-tcp"))
        return "options --bus and --bus-tcp exclude each other";
    // Each term counts as 0 or 1, so the sum is the number of modes asked for: --tcp with
    // --rfc2217 gives 2 and is refused. No mode option at all gives 0, which is serial mode.
    if (given.contains("--tcp") + given.contains("--rfc2217") + bus > 1)
        return "options --bus or --bus-tcp, --tcp and --rfc2217 exclude each other";
    static constexpr std::array<std::string_view, 7> serialOnly = {
        "--device", "--frame", "--speed", "--pty-link-file", "--link", "--linger", "--gap-until"};
    // The same names as serialOnly but for --speed and --linger, which a network line uses too. A
    // new serial option has to be placed in one list or in both.
    static constexpr std::array<std::string_view, 5> notNet = {"--device", "--frame", "--pty-link-file", "--link",
                                                               "--gap-until"};
    for (std::string_view n : notNet)
        if (net && given.contains(n))
            return "option " + std::string(n) + " is for serial mode, not with --tcp or --rfc2217";
    // These two act on the Telnet side of the line, so --tcp, which carries bytes as they are, is
    // not enough.
    for (std::string_view n : {"--server-fault", "--interleave-commands"})
        if (!given.contains("--rfc2217") && given.contains(n))
            return "option " + std::string(n) + " needs --rfc2217";
    // Refused in serial mode and in network mode alike, since bus is false in both.
    static constexpr std::array<std::string_view, 9> busOnly = {"--once",      "--offer-on-read", "--line-errors",
                                                                "--box",       "--floor",         "--silent-machines",
                                                                "--gap-reads", "--reply-delay",   "--plain-requests"};
    for (std::string_view n : serialOnly)
        if (bus && given.contains(n))
            return "option " + std::string(n) + " is for serial mode, not with " +
                   (given.contains("--bus") ? "--bus" : "--bus-tcp");
    for (std::string_view n : busOnly)
        if (!bus && given.contains(n))
            return "option " + std::string(n) + " needs --bus or --bus-tcp";
    // A pseudo-terminal is set to 8N1 whatever this option says; only openDevice passes the chosen
    // frame on.
    if (given.contains("--frame") && !given.contains("--device"))
        return "option --frame needs --device";
    if (given.contains("--program") && given.contains("--sample-size"))
        return "options --program and --sample-size exclude each other";
    if (given.contains("--silent-machines") && !given.contains("--floor"))
        return "option --silent-machines needs --floor";
    // True when exactly one of the two was given: an interval without a length, or a length
    // without an interval.
    if (given.contains("--gap-every") != given.contains("--gap-ms"))
        return "options --gap-every and --gap-ms go together";
    // Both prolong a pause, so there has to be one. After the check above, --gap-every also means
    // that --gap-ms was given.
    for (std::string_view n : {"--gap-reads", "--gap-until"})
        if (given.contains(n) && !given.contains("--gap-every"))
            return "option " + std::string(n) + " needs --gap-every";
    return "";
}

}  // namespace

// Expects the arguments without the program's name, which would be refused as unexpected. The
// caller has to look at error before using options: after a failure they hold whatever was stored
// up to that point.
ParsedOptions parseOptions(std::span<const std::string_view> args) {
    ParsedOptions result;
    Options& o = result.options;
    // The transparent comparison lets a string_view be looked up without building a string for it.
    std::set<std::string, std::less<>> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (!arg.starts_with("--")) {
            result.error = "unexpected argument '" + std::string(arg) + "'";
            return result;
        }
        std::string_view name = arg;
        std::string_view value;
        bool inlineValue = false;
        // Splits at the first "=" only, so a value may contain more of them: "--log=a=b" gives the
        // name --log and the path a=b.
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            // Kept apart from value because a value may be empty: "--log=" has to reach apply and
            // be refused there, not take the next argument as its path.
            inlineValue = true;
        }
        if (isFlag(name)) {
            if (inlineValue) {
                result.error = "option " + std::string(name) + " takes no value";
                return result;
            }
        } else if (takesValue(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    result.error = "option " + std::string(name) + " needs a value";
                    return result;
                }
                // Takes the next argument whatever it looks like, even one that starts with two
                // dashes, and moves i past it so that the loop does not read it as an option.
                value = args[++i];
            }
        } else {
            result.error = "unknown option " + std::string(name);
            return result;
        }
        // Comes before apply, so a second value never replaces the first. The same value given
        // again is refused as well.
        if (given.contains(name)) {
            result.error = "option " + std::string(name) + " given twice";
            return result;
        }
        given.insert(std::string(name));
        if (std::string error = apply(o, name, value); !error.empty()) {
            result.error = error;
            return result;
        }
        // Help ends the parse at once: later arguments are not read and combinations are not
        // checked. An error in an earlier argument has already returned, so "--help --nonsense"
        // shows the help and "--nonsense --help" the error.
        if (o.help)
            return result;
    }
    result.error = checkCombinations(o, given);
    // A network line's silence that ends a transfer lasts about 10 s: the
    // server stays connected past it, as a serial device server does.
    if (o.lineTcp && !given.contains("--linger"))
        o.lingerMs = netLingerMs;
    return result;
}

// The view points into a string literal, so it stays valid for as long as the program runs.
std::string_view usageText() { return usage; }

// Takes the program by value, so a caller that is done with its bytes can move them in and no copy
// is made. The bytes are not checked here against the size options.
MachineConfig machineConfigFor(const Options& o, std::vector<std::uint8_t> program) {
    MachineConfig m;
    m.program = std::move(program);
    m.noiseBeforeStar = o.noiseBeforeStar;
    m.starDelayMs = o.starDelayMs;
    m.silent = o.silent;
    m.noiseBeforeProgram = o.noiseBeforeProgram;
    m.gapEvery = o.gapEvery;
    m.gapMs = o.gapMs;
    m.gapReads = o.gapReads;
    // The machine takes a count where the option is a mere switch; 0 leaves all program bytes
    // without an error flag.
    m.lineErrorBytes = o.lineErrors ? lineErrorCount : 0;
    return m;
}

// Each machine gets its own full copy of the base, so eight programs are held in memory at once.
// The name goes after the program as two bytes: a 2048-byte sample becomes 2050 bytes, ending in
// "M1" for entry 0 and "M8" for entry 7.
std::array<MachineConfig, 8> floorMachinesFor(const Options& o, const MachineConfig& base) {
    std::array<MachineConfig, 8> machines;
    for (std::size_t i = 0; i < machines.size(); ++i) {
        machines[i] = base;
        machines[i].program.push_back('M');
        machines[i].program.push_back(static_cast<std::uint8_t>('1' + i));
        // Entry i is the machine named i + 1, the same numbering apply uses for silentMachines.
        // --silent silences all eight, whatever the list says.
        machines[i].silent = base.silent || o.silentMachines[i];
    }
    return machines;
}

}  // namespace sim
