// The simulator's command line.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network/net_address.h"
#include "sim/com_port_server.h"
#include "sim/controller.h"
#include "sim/switch_box.h"

namespace sim {

enum class Pace { line, fast };

// How long a network server stays after the program unless --linger says.
inline constexpr unsigned netLingerMs = 15000;

struct Options {
    bool help = false;

    // Where: a Unix socket or a TCP address serving the device bus, a TCP
    // port serving the line (raw or RFC 2217), a serial device, or a new
    // pseudo-terminal (the default).
    std::string busPath;
    std::optional<platform::NetAddress> busTcp;   // port 0: any free one
    std::optional<platform::NetAddress> lineTcp;  // --tcp / --rfc2217; port 0: any free one
    bool rfc2217 = false;
    std::string devicePath;
    std::string ptyLinkFile;  // gets the path of the line, one line of text
    std::string linkPath;     // symlink to the line
    unsigned speed = 9600;
    bool sevenOddOne = true;   // --frame 7O1 (else 8N1), on --device
    unsigned lingerMs = 5000;  // netLingerMs in network mode

    // Bus mode.
    bool once = false;
    unsigned offerOnRead = 0;
    bool lineErrors = false;
    BoxKind box = BoxKind::normal;
    bool floor = false;                    // a machine of its own behind each box code
    std::array<bool, 8> silentMachines{};  // M1 .. M8 that never answer (with floor)
    unsigned replyDelayMs = 0;             // each reply this late
    bool plainRequests = false;            // hello and reads unknown, as before them

    // RFC 2217 mode.
    ServerFault serverFault = ServerFault::none;
    unsigned interleaveEvery = 0;  // Telnet commands after every N program bytes

    std::string logPath;

    // What the machine sends, and how.
    std::string programPath;
    std::size_t sampleSize = 2048;
    Pace pace = Pace::line;

    unsigned noiseBeforeStar = 0;
    unsigned starDelayMs = 0;
    bool silent = false;
    unsigned noiseBeforeProgram = 0;
    unsigned gapEvery = 0;
    unsigned gapMs = 0;
    unsigned gapReads = 0;
    std::string gapUntilPath;
};

// Whether the options serve the device bus (--bus or --bus-tcp).
inline bool busMode(const Options& o) { return !o.busPath.empty() || o.busTcp.has_value(); }

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line is good
};

inline constexpr unsigned lineErrorCount = 3;

// The arguments after the program name.
ParsedOptions parseOptions(std::span<const std::string_view> args);

std::string_view usageText();

// The machine the options describe, sending `program`.
MachineConfig machineConfigFor(const Options& options, std::vector<std::uint8_t> program);

// With --floor, the machines M1 .. M8 (index 0 .. 7) behind a switch box:
// each is the base machine sending its program followed by its own name
// ("M1" .. "M8"), so that each file shows where it came from; the silent
// ones never answer.
std::array<MachineConfig, 8> floorMachinesFor(const Options& options, const MachineConfig& base);

}  // namespace sim
