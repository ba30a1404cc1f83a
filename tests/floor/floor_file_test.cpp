/*
 * Checks the way from a floor file's text to what one kfetch run is given. parseFloor turns the
 * text into lines with their machines, plus a list of errors that name file and line;
 * machineOptions, machineTarget, deviceSetting and lineEnvironment then derive a run's options,
 * target and KFETCH_ settings from a parsed line. The reading, per-run and printing tests share
 * one sample text, goodFloor, so an edit to it shifts the expectations of these three. Where fixed
 * positions in the parsed lines are used, an empty error list is asserted first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "floor/floor_file.h"

namespace {

// Mixes the forms the parser has to accept: a UTF-8 byte order mark right before the first '#',
// CRLF on the first five lines and a bare LF on the last four, blanks, a tab or nothing before an
// entry, and COM and M in either case. Expected line numbers count from 1 and include the comment
// and the empty line.
constexpr const char* goodFloor =
    "\xEF\xBB\xBF# Hall B: a box on COM1, a serial device server\r\n"
    "\r\n"
    "line COM1 device /dev/ttyUSB0 speed 9600 box /1 settle 200\r\n"
    "  machine M1 \"Jacquard 7, hall B\"\r\n"
    "  machine m8 \"Jacquard \\\"8\\\" \\\\ B\" timeout 90   # the slow one\r\n"
    "line com12 speed 4800 device rfc2217://[fd00::17]:2001\n"
    "\tmachine - Rib#2\n"
    "line COM2 device socket://10.0.0.5:4001 ports bus:tcp:10.0.0.6:5000\n"
    "machine - \"Gr\u00f6\u00dfe \u00c7\"\n";

TEST(FloorFile, ReadsLinesAndMachinesInTheirOrder) {
    const kfloor::ParsedFloor p = kfloor::parseFloor(goodFloor, "hall-b.floor");
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // errors themselves. ASSERT stops here, as the indexing below needs a floor that was read
    // whole.
    ASSERT_EQ(p.errors, std::vector<std::string>{});
    const auto& lines = p.floor.lines;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].com, 1);
    EXPECT_EQ(lines[0].device, "/dev/ttyUSB0");
    EXPECT_EQ(lines[0].speed, "9600");
    EXPECT_EQ(lines[0].box, "/1");
    EXPECT_EQ(lines[0].settleMs, "200");
    EXPECT_EQ(lines[0].lineNumber, 3);
    ASSERT_EQ(lines[0].machines.size(), 2u);
    EXPECT_EQ(lines[0].machines[0].position, 1);
    EXPECT_EQ(lines[0].machines[0].name, "Jacquard 7, hall B");
    // 0 means that the file gives no timeout; machineOptions then keeps the one from the base
    // options. A written "timeout 0" is an error, so the two cannot be confused.
    EXPECT_EQ(lines[0].machines[0].answerTimeoutS, 0u);
    EXPECT_EQ(lines[0].machines[1].position, 8);
    EXPECT_EQ(lines[0].machines[1].name, "Jacquard \"8\" \\ B");
    EXPECT_EQ(lines[0].machines[1].answerTimeoutS, 90u);
    EXPECT_EQ(lines[0].machines[1].lineNumber, 5);

    EXPECT_EQ(lines[1].com, 12);
    EXPECT_EQ(lines[1].device, "rfc2217://[fd00::17]:2001");
    EXPECT_EQ(lines[1].speed, "4800");
    EXPECT_EQ(lines[1].box, "");
    ASSERT_EQ(lines[1].machines.size(), 1u);
    // A '-' in place of M1 to M8 is read as position 0, the mark of a machine on a line without a
    // switch box.
    EXPECT_EQ(lines[1].machines[0].position, 0);
    EXPECT_EQ(lines[1].machines[0].name, "Rib");  // '#' starts a comment outside quotes

    // This line gives no speed, so 9600 is the default filled in by the parser. Box, settle and
    // ports have no such default and stay empty.
    EXPECT_EQ(lines[2].speed, "9600");
    EXPECT_EQ(lines[0].ports, "");
    EXPECT_EQ(lines[2].ports, "bus:tcp:10.0.0.6:5000");
    EXPECT_EQ(lines[2].machines[0].name, "Gr\u00f6\u00dfe \u00c7");

    EXPECT_EQ(kfloor::kfetchPortFor(lines[0]), "COM1:");
    EXPECT_EQ(kfloor::kfetchPortFor(lines[1]), "COM1:");  // beyond COM4: its device as kfetch's COM1
    EXPECT_EQ(kfloor::kfetchPortFor(lines[2]), "COM2:");
}

// A run's options are the base options overlaid with the line's port, speed, box and settle, and
// with the machine's own timeout if it has one. With a base of 45 s, the machine at M1 runs with
// 45 and the one at M8 with its 90.
TEST(FloorFile, EachMachineGetsItsLinesSettingsForItsRun) {
    const kfloor::ParsedFloor p = kfloor::parseFloor(goodFloor, "hall-b.floor");
    ASSERT_EQ(p.errors, std::vector<std::string>{});
    kfloor::Options base;
    base.answerTimeoutS = 45;
    base.into = "/srv/knitting";
    // (line, machine, port, speed, box, settle, answer timeout, target, setting name, value)
    struct Case {
        // Indexes from 0 into the parsed floor, not COM numbers or positions: {1, 0} is the first
        // machine of the COM12 line. The rows are aggregate-initialised, so a reordered field
        // silently moves the values.
        std::size_t line, machine;
        std::string port, speed, box, settle;
        unsigned timeout;
        int target;
        std::string setting, value;
    };
    const std::vector<Case> cases = {
        {0, 0, "COM1:", "9600", "/1", "200", 45, 1, "KFETCH_COM1", "/dev/ttyUSB0"},
        {0, 1, "COM1:", "9600", "/1", "200", 90, 8, "KFETCH_COM1", "/dev/ttyUSB0"},
        {1, 0, "COM1:", "4800", "", "", 45, 0, "KFETCH_COM1", "rfc2217://[fd00::17]:2001"},
        {2, 0, "COM2:", "9600", "", "", 45, 0, "KFETCH_COM2", "socket://10.0.0.5:4001"},
    };
    for (const Case& c : cases) {
        const kfloor::FloorLine& line = p.floor.lines[c.line];
        const kfloor::FloorMachine& m = line.machines[c.machine];
        const kfloor::Options o = kfloor::machineOptions(base, line, m);
        // The expected value of into comes from base and not from the row, which shows that the
        // overlay leaves options the line knows nothing about as they were.
        EXPECT_EQ(std::tie(o.port, o.speed, o.box, o.settleMs, o.answerTimeoutS, o.into),
                  std::tie(c.port, c.speed, c.box, c.settle, c.timeout, base.into))
            << m.name;
        EXPECT_EQ(kfloor::machineTarget(m).machine, c.target) << m.name;
        // The setting is named after the port kfetch is told to open, not after the floor's COM
        // number. COM12 is run as COM1:, so its device must come in KFETCH_COM1; the two have to
        // agree or kfetch would open another device.
        const kfloor::DeviceSetting d = kfloor::deviceSetting(line);
        EXPECT_EQ(std::tie(d.name, d.value), std::tie(c.setting, c.value)) << m.name;
    }
}

// Parses the sample, prints it and parses the printed text again. Fields are compared one by one
// and lineNumber is left out, since the printed form has its own layout and need not keep an entry
// on its old line.
TEST(FloorFile, ItsPrintedFormReadsAsTheSameFloor) {
    const kfloor::ParsedFloor first = kfloor::parseFloor(goodFloor, "hall-b.floor");
    const std::string printed = kfloor::floorText(first.floor);
    EXPECT_NE(printed.find("# hall-b.floor: 3 lines, 4 machines\n"), std::string::npos) << printed;
    // The archive file's name is printed behind a '#', so a second reading skips it as a comment.
    // In that name the comma and blank of "7, hall" become a single underscore.
    EXPECT_NE(printed.find("machine M1 \"Jacquard 7, hall B\"  # Jacquard_7_hall_B.TXT\n"), std::string::npos)
        << printed;
    const kfloor::ParsedFloor again = kfloor::parseFloor(printed, "printed");
    ASSERT_EQ(again.errors, std::vector<std::string>{});
    ASSERT_EQ(again.floor.lines.size(), first.floor.lines.size());
    for (std::size_t i = 0; i < first.floor.lines.size(); ++i) {
        const kfloor::FloorLine& a = first.floor.lines[i];
        const kfloor::FloorLine& b = again.floor.lines[i];
        EXPECT_EQ(std::tie(a.com, a.device, a.speed, a.box, a.settleMs, a.ports),
                  std::tie(b.com, b.device, b.speed, b.box, b.settleMs, b.ports));
        ASSERT_EQ(a.machines.size(), b.machines.size());
        for (std::size_t k = 0; k < a.machines.size(); ++k)
            EXPECT_EQ(std::tie(a.machines[k].position, a.machines[k].name, a.machines[k].answerTimeoutS),
                      std::tie(b.machines[k].position, b.machines[k].name, b.machines[k].answerTimeoutS));
    }
}

// Each text holds one mistake and must give one error, without follow-up errors: after "line COM0"
// the machine below it must not be reported as standing before the first line. The values sit just
// past a limit where there is one, such as COM0, COM256, M9, timeout 0 and a name of 65
// characters. The last row clashes because Rib_2.TXT and rib_2.TXT differ only in case.
TEST(FloorFile, EachMistakeIsNamedWithItsLine) {
    // (file text, the one error expected: "f:LINE: ..." contains this)
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "f:1: no line is given"},
        {"# only a comment\n\n", "f:2: no line is given"},
        {"line COM1\n", "f:1: the line has no machine"},
        {"machine - x\n", "f:1: a machine before the first line"},
        {"line COM1\nmachine - x\nmachne - y\n", "f:3: unknown entry 'machne'"},
        {"line\nmachine - x\n", "f:1: a line needs its COM port"},
        {"line LPT1\nmachine - x\n", "f:1: bad COM port 'LPT1'"},
        {"line COM0\nmachine - x\n", "f:1: bad COM port 'COM0'"},
        {"line COM256\nmachine - x\n", "f:1: bad COM port 'COM256'"},
        {"line COM1 speed 19200\nmachine - x\n", "f:1: bad speed '19200'"},
        {"line COM1 speed\nmachine - x\n", "f:1: the line's speed needs a value"},
        {"line COM1 speed 9600 speed 300\nmachine - x\n", "f:1: the line's speed is given twice"},
        {"line COM1 parity even\nmachine - x\n", "f:1: unknown setting 'parity'"},
        {"line COM1 box /4\nmachine M1 x\n", "f:1: bad box '/4'"},
        {"line COM1 ports bus:\nmachine - x\n", "f:1: bad ports 'bus:'"},
        {"line COM1 ports serial\nmachine - x\n", "f:1: bad ports 'serial'"},
        {"line COM1 settle 200\nmachine - x\n", "f:1: settle goes with box"},
        {"line COM1 box /1 settle 70000\nmachine M1 x\n", "f:1: bad settle '70000'"},
        {"line COM1 device rfc2217://host\nmachine - x\n", "f:1: bad device 'rfc2217://host'"},
        {"line COM1 device socket://host:0\nmachine - x\n", "f:1: bad device 'socket://host:0': the TCP port"},
        {"line COM1 device socket://[::1:4000\nmachine - x\n", "f:1: bad device 'socket://[::1:4000'"},
        {"line COM1 device telnet://host:23\nmachine - x\n", "f:1: bad device 'telnet://host:23'"},
        {"line COM1\nmachine - x\nline com1\nmachine - y\n", "f:3: COM1 is the line of line 1 already"},
        {"line COM1 device /dev/ttyUSB0\nmachine - x\nline COM2 device /dev/ttyUSB0\nmachine - y\n",
         "f:3: the device /dev/ttyUSB0 is the line of line 1 already"},
        {"line COM1\nmachine M1 x\n", "f:2: position M1 needs a switch box"},
        {"line COM1 box /1\nmachine - x\n", "f:2: the line has a switch box"},
        {"line COM1 box /1\nmachine M9 x\n", "f:2: bad position 'M9'"},
        {"line COM1 box /1\nmachine M1 x\nmachine m1 y\n", "f:3: position M1 is taken at line 2"},
        {"line COM1\nmachine - x\nmachine - y\n", "f:3: a line with no switch box has one machine"},
        {"line COM1\nmachine -\n", "f:2: a machine needs its position and name"},
        {"line COM1\nmachine - \"\"\n", "f:2: the machine's name is empty"},
        {"line COM1\nmachine - \"Jacquard 7\n", "f:2: the quoted name has no closing quote"},
        {"line COM1\nmachine - \"a\\b\"\n", "f:2: in a quoted name only"},
        {"line COM1\nmachine - \"a\"b\n", "f:2: a blank must follow the closing quote"},
        {"line COM1\nmachine - Jacquard 7\n", "f:2: unknown setting '7'"},
        {"line COM1\nmachine - x timeout 0\n", "f:2: bad timeout '0'"},
        {"line COM1\nmachine - x timeout\n", "f:2: the machine's timeout needs a value"},
        {"line COM1\nmachine - \"Kötőgép\"\n", "f:2: the machine's name holds '\u0151', which code page 437 has not"},
        {"line COM1\nmachine - \"a\xC3\"\n", "f:2: the machine's name is not UTF-8 text"},
        {"line COM1\nmachine - \"" + std::string(65, 'x') + "\"\n", "f:2: the machine's name is longer than 64"},
        {"line COM1\nmachine - \"Rib 2\"\nline COM2\nmachine - \"Rib 2\"\n",
         "f:4: the name \"Rib 2\" is taken at line 2"},
        {"line COM1\nmachine - \"Rib 2\"\nline COM2\nmachine - \"rib, 2\"\n",
         "f:4: the name \"rib, 2\" gives the same archive file as \"Rib 2\" at line 2: rib_2.TXT"},
    };
    for (const auto& [text, expected] : cases) {
        const kfloor::ParsedFloor p = kfloor::parseFloor(text, "f");
        // ASSERT also guards the p.errors[0] below; a failing row ends the test, so later rows are
        // not tried.
        ASSERT_EQ(p.errors.size(), 1u) << text << "\n" << ::testing::PrintToString(p.errors);
        // A search and not an equality, as messages may go on after the expected part, for example
        // with the list of speeds that are allowed.
        EXPECT_NE(p.errors[0].find(expected), std::string::npos) << text << "\ngot: " << p.errors[0];
        // Pins the start of the message. For "f:3: unknown entry" the first ": " is at index 3, so
        // substr takes the five characters "f:3: "; rfind with position 0 matches only at the
        // beginning.
        EXPECT_EQ(p.errors[0].rfind(expected.substr(0, expected.find(": ") + 2), 0), 0u) << p.errors[0];
    }
}

TEST(FloorFile, EveryMistakeIsNamedInTheFilesOrder) {
    const kfloor::ParsedFloor p = kfloor::parseFloor(
        "line COM1 speed 1\n"
        "machine - x\n"
        "line COM2 box /1\n"
        "machine M1 y timeout -1\n"  // the line's machine, named wrong
        "line COM3\n",
        "f");
    // The whole list is compared, so the full wording, the number of errors and their order by
    // line are all fixed here.
    EXPECT_EQ(p.errors, (std::vector<std::string>{
                            "f:1: bad speed '1': give 300, 600, 1200, 2400, 4800 or 9600",
                            "f:4: bad timeout '-1': give seconds from 1 to 86400",
                            "f:5: the line has no machine",
                        }));
}

// With no text to point into, the message has the path but no line number.
TEST(FloorFile, AFileThatCannotBeReadIsOneError) {
    const kfloor::ParsedFloor p = kfloor::readFloorFile("/nonexistent/floor.txt");
    EXPECT_EQ(p.errors, std::vector<std::string>{"/nonexistent/floor.txt: cannot be read"});
}

// lineEnvironment is asked twice for each line, for a host whose devices are paths and for one
// whose devices are names. Only a relative device differs: line3 becomes a path under /op on the
// first and stays line3 on the second. The relative path after "bus:" is resolved on both, while a
// tcp: bus is left alone. Without a device, COM1 to COM4 get no KFETCH_COM setting.
TEST(FloorFile, EachLinesKfetchGetsItsOwnPlatformSettings) {
    const kfloor::ParsedFloor p = kfloor::parseFloor(
        "line COM2 device /dev/ttyUSB1\nmachine - a\n"
        "line COM7\nmachine - b\n"
        "line COM9 device rfc2217://10.0.0.5:2001\nmachine - c\n"
        "line COM3 device line3 ports bus:sim/bus\nmachine - d\n"
        "line COM4 ports bus:tcp:127.0.0.1:5000\nmachine - e\n"
        "line COM1\nmachine - f\n",
        "f");
    ASSERT_EQ(p.errors, std::vector<std::string>{});
    using Settings = std::vector<std::pair<std::string, std::string>>;
    // A path under /op as this host writes it ("\\op\\line3" on Windows).
    auto op = [](const char* rest) { return (std::filesystem::path("/op") / rest).lexically_normal().string(); };
    // (settings on a host of device paths, on one of device names)
    const std::vector<std::pair<Settings, Settings>> cases = {
        {{{"KFETCH_COM2", "/dev/ttyUSB1"}}, {{"KFETCH_COM2", "/dev/ttyUSB1"}}},
        {{{"KFETCH_COM1", "HOSTDEV"}}, {{"KFETCH_COM1", "HOSTDEV"}}},  // beyond COM4: the host's own COM7 as COM1
        {{{"KFETCH_COM1", "rfc2217://10.0.0.5:2001"}}, {{"KFETCH_COM1", "rfc2217://10.0.0.5:2001"}}},
        {{{"KFETCH_COM3", op("line3")}, {"KFETCH_PORTS", "bus:" + op("sim/bus")}},
         {{"KFETCH_COM3", "line3"}, {"KFETCH_PORTS", "bus:" + op("sim/bus")}}},
        {{{"KFETCH_PORTS", "bus:tcp:127.0.0.1:5000"}}, {{"KFETCH_PORTS", "bus:tcp:127.0.0.1:5000"}}},
        {{}, {}},  // COM1 as the environment gives it
    };
    // Rows and floor lines are matched by index alone, so a line added to the text needs its row
    // at the same place in the table.
    ASSERT_EQ(p.floor.lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (bool paths : {true, false}) {
            // Copied into plain pairs so that the table can be compared directly. The order counts
            // too: the device setting comes before KFETCH_PORTS.
            Settings got;
            for (const kfloor::Setting& s : kfloor::lineEnvironment(p.floor.lines[i], "/op", paths, "HOSTDEV"))
                got.emplace_back(s.name, s.value);
            EXPECT_EQ(got, paths ? cases[i].first : cases[i].second) << "line " << i << (paths ? " paths" : " names");
        }
}

// The directory and the extension are dropped, and a run of other characters becomes one '-', with
// none left at the end: "Hall B (north)" gives Hall-B-north. If nothing usable remains, as with
// "..floor" or a lone accented letter, the branch is called floor.
TEST(FloorFile, TheArchivesBranchIsTheFloorFilesName) {
    // (floor file, branch)
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/etc/kfetch/hall-b.floor", "hall-b"},
        {"Hall B (north).floor", "Hall-B-north"},
        {"floor", "floor"},
        {"..floor", "floor"},
        {"\u00e9.floor", "floor"},
    };
    for (const auto& [file, branch] : cases)
        EXPECT_EQ(kfloor::archiveBranch(file), branch) << file;
}

}  // namespace
