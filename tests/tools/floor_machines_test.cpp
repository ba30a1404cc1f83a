// --floor: a machine of its own behind each switch-box code, some silent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/pc_bus.h"
#include "sim/sim_options.h"

namespace {

sim::ParsedOptions parse(std::vector<std::string_view> args) { return sim::parseOptions(args); }

TEST(FloorOptions, ReadsTheSilentMachinesAndRefusesBadLists) {
    // Upper and lower case both count. Machine number n sets index n - 1, so m3 sets index 2 and
    // M8 index 7.
    sim::ParsedOptions p = parse({"--bus", "/tmp/b", "--floor", "--silent-machines", "m3,M8"});
    ASSERT_EQ(p.error, "");
    EXPECT_TRUE(p.options.floor);
    const std::array<bool, 8> silent = {false, false, true, false, false, false, false, true};
    EXPECT_EQ(p.options.silentMachines, silent);

    // (arguments, a piece of the error)
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> bad = {
        {{"--floor"}, "needs --bus"},
        {{"--bus", "/tmp/b", "--silent-machines", "M3"}, "needs --floor"},
        {{"--bus", "/tmp/b", "--floor", "--silent-machines", "M9"}, "not a list"},
        {{"--bus", "/tmp/b", "--floor", "--silent-machines", "M3,"}, "not a list"},
        {{"--bus", "/tmp/b", "--floor", "--silent-machines", "3"}, "not a list"},
        {{"--bus", "/tmp/b", "--floor=1"}, "takes no value"},
    };
    // Only a piece of each message is compared, so the wording around it may change without
    // breaking the test.
    for (const auto& [args, error] : bad) {
        sim::ParsedOptions r = parse(args);
        EXPECT_NE(r.error.find(error), std::string::npos) << r.error;
    }
}

TEST(FloorMachines, EachSendsTheProgramFollowedByItsName) {
    sim::ParsedOptions p = parse({"--bus", "/tmp/b", "--floor", "--silent-machines", "M2"});
    ASSERT_EQ(p.error, "");
    sim::MachineConfig base;
    base.program = {0x02, 'A', 'B'};
    const std::array<sim::MachineConfig, 8> machines = sim::floorMachinesFor(p.options, base);
    for (std::size_t i = 0; i < machines.size(); ++i) {
        // The name at the end shows which machine answered: index 2 sends "M3". One digit is
        // enough for eight machines.
        const std::vector<std::uint8_t> expected = {0x02, 'A', 'B', 'M', static_cast<std::uint8_t>('1' + i)};
        EXPECT_EQ(machines[i].program, expected) << i;
        EXPECT_EQ(machines[i].silent, i == 1) << i;
    }
}

// Selects a machine code on LPT1 as kfetch does (strobe asserted on the code).
void select(sim::PcBus& bus, std::uint8_t code) {
    // Bit 0 of the control port is the strobe. It is cleared before the code changes and set only
    // afterwards, so the box never sees a changing code as a selection.
    sim::busOut(bus, 0x37A, 0x0C, 0);
    sim::busOut(bus, 0x378, code, 0);
    sim::busOut(bus, 0x37A, 0x0D, 0);
}

// The bytes COM1's machine sends after a wake-up and a request.
std::vector<std::uint8_t> fetch(sim::PcBus& bus) {
    sim::busOut(bus, 0x3FB, 0x80, 0);  // divisor latch: 115200 bit/s, fast anyway
    sim::busOut(bus, 0x3F8, 0x01, 0);
    sim::busOut(bus, 0x3F9, 0x00, 0);
    // Clears the latch bit and sets 7 data bits, odd parity and one stop bit. While the latch bit
    // is set, writes to 0x3F8 change the divisor and send nothing.
    sim::busOut(bus, 0x3FB, 0x0A, 0);
    std::vector<std::uint8_t> got;
    // Bit 0 of the line status says a byte is waiting. The loop stops as soon as none is, so it
    // gathers a whole reply only on an unpaced line; the tests set fastPace for this.
    auto drain = [&] {
        while (sim::busIn(bus, 0x3FD, 0) & 0x01)
            got.push_back(sim::busIn(bus, 0x3F8, 0));
    };
    for (int i = 0; i < 3; ++i)
        sim::busOut(bus, 0x3F8, 0x01, 0);
    drain();
    for (std::uint8_t b : {0x57, 0x2D, 0x0D})
        sim::busOut(bus, 0x3F8, b, 0);
    drain();
    return got;
}

TEST(FloorMachines, TheBoxPutsTheSelectedMachineOnTheLine) {
    sim::ParsedOptions p = parse({"--bus", "/tmp/b", "--floor", "--silent-machines", "M4"});
    sim::MachineConfig base;
    base.program = {0x02, 'X'};
    const std::array<sim::MachineConfig, 8> machines = sim::floorMachinesFor(p.options, base);
    // (machine code, what COM1 receives: "*" then the program, or nothing)
    const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> cases = {
        {7, {'*', 0x02, 'X', 'M', '1'}},
        {5, {'*', 0x02, 'X', 'M', '3'}},
        {4, {}},
        {0, {'*', 0x02, 'X', 'M', '8'}},
    };
    // A machine's code is 8 minus its number: 7 reaches M1, 5 reaches M3 and 0 reaches M8. Code 4
    // is M4, the silent one, so nothing is received.
    for (const auto& [code, expected] : cases) {
        sim::BusConfig config;
        config.machine = &base;
        config.fastPace = true;
        config.floorMachines = &machines;
        // Each code gets a new bus, since a machine that has sent its program stays silent. The
        // configurations are handed over by address and are declared earlier, so they outlive the
        // bus.
        sim::PcBus bus(config);
        select(bus, code);
        EXPECT_EQ(fetch(bus), expected) << int(code);
    }

    // Without --floor every code reaches the one machine.
    sim::BusConfig plain;
    plain.machine = &base;
    plain.fastPace = true;
    sim::PcBus bus(plain);
    // The same code met a silent machine above. Here it gets an answer, with no name added to the
    // program.
    select(bus, 4);
    const std::vector<std::uint8_t> expected = {'*', 0x02, 'X'};
    EXPECT_EQ(fetch(bus), expected);
}

}  // namespace
