// The floor file: the lines of a floor (a COM port each, with the device or
// serial device server behind it, its speed and switch box) and the machines
// on each, as a technician writes them.  A plain text file:
//
//   # Hall B
//   line COM1 device /dev/ttyUSB0 speed 9600 box /1 settle 200
//   machine M1 "Jacquard 7, hall B"
//   machine M2 "Jacquard 8, hall B" timeout 90
//   line COM5 device rfc2217://knit-box-3:2001 speed 4800
//   machine - "Rib 2"
//
// A line may name what stands behind its I/O ports (ports bus:tcp:HOST:PORT),
// where it differs from the floor's KFETCH_PORTS: a switch box reached over
// the device bus beside lines on the host's own ports.
//
// One entry per text line; words are separated by blanks, a name with blanks
// is quoted ("..." with \" and \\ inside); '#' outside quotes starts a
// comment.  A file with a mistake is not used at all: every mistake is
// named with the file and the line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "floor/options.h"
#include "floor/settings_paths.h"

namespace kfloor {

struct FloorMachine {
    int position = 0;             // 1 to 8 behind the box; 0 for "-", the line's own machine
    std::string name;             // UTF-8, every character in code page 437
    unsigned answerTimeoutS = 0;  // 0: kfetch-floor's --answer-timeout
    int lineNumber = 0;           // where it stands in the file
};

struct FloorLine {
    int com = 0;         // the COM port number, 1 to 255
    std::string device;  // the KFETCH_COMn value; empty: the host's own device for COMn
    std::string speed = "9600";
    std::string box;                     // "/1", "/2", "/3", or empty: no switch box
    std::string settleMs;                // decimal milliseconds, or empty for kfetch's own
    std::string ports;                   // the KFETCH_PORTS of its kfetch (host, bus:PATH, ...); empty: kfetch-floor's
    std::vector<FloorMachine> machines;  // in the file's order
    int lineNumber = 0;
};

struct Floor {
    std::string path;              // as given, for messages
    std::vector<FloorLine> lines;  // in the file's order
};

struct ParsedFloor {
    Floor floor;
    std::vector<std::string> errors;  // "FILE:LINE: what is wrong", in the file's order
};

// Reads the floor from its text (UTF-8; a byte order mark and CR LF line
// ends are taken).  path only names the file in the errors.
ParsedFloor parseFloor(std::string_view text, const std::string& path);

// Reads the file; a file that cannot be read is one error.
ParsedFloor readFloorFile(const std::string& path);

// The floor written back as a floor file (what --check prints): one entry a
// line, with each machine's archive file name as a comment.  Reading it gives
// the same floor.
std::string floorText(const Floor& floor);

// The COM port as kfetch takes it on its command line: the line's own port
// up to COM4, and COM1 for a line beyond (whose device kfetch then gets as
// its KFETCH_COM1).
std::string kfetchPortFor(const FloorLine& line);

// The platform setting that a machine's kfetch gets for its line: the
// KFETCH_COMn of kfetchPortFor's port and the line's device.  The value is
// empty when the line names no device: the host's own device of COMn then
// (for a line beyond COM4 the runner gives that device as KFETCH_COM1).
struct DeviceSetting {
    std::string name;   // "KFETCH_COM2"
    std::string value;  // "/dev/ttyUSB0", "rfc2217://...", or empty
};
DeviceSetting deviceSetting(const FloorLine& line);

// The options of one machine's kfetch run: base (the command line's) with
// the line's port, speed, box and settling time and the machine's answer
// timeout when it has one; and the target of its position.
Options machineOptions(const Options& base, const FloorLine& line, const FloorMachine& machine);
Target machineTarget(const FloorMachine& machine);

// The platform settings of the kfetch of one line: its KFETCH_COMn (a line
// beyond COM4 as KFETCH_COM1, with the host's own device for its port when
// the floor file names none) and its KFETCH_PORTS when it names one; a
// relative path made absolute from operatorFolder when portsArePaths.
// hostDevice: the host's own device of a COM port ("/dev/ttyS4", "COM5").
std::vector<Setting> lineEnvironment(const FloorLine& line, const std::string& operatorFolder, bool portsArePaths,
                                     const std::string& hostDevice);

// The git branch of a floor's archive, from its floor file's name
// ("/etc/kfetch/hall-b.floor" -> "hall-b"), so that several floors push to
// branches of their own in one central repository.
std::string archiveBranch(const std::string& floorFile);

// "M3", or "-".
std::string positionName(int position);

}  // namespace kfloor
