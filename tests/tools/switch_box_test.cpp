/*
 * Drives the simulated switch box through its port registers, then the simulated PC bus that maps
 * such boxes and UARTs to I/O addresses. The box tests work as a PC program would: they change
 * control bits, put a code on the data register and watch the acknowledge bit. The bus test checks
 * that each address reaches its own device and that unmapped ones read as 0xFF.
 */
#include <gtest/gtest.h>

#include "sim/pc_bus.h"
#include "sim/switch_box.h"

namespace {

// Offsets from a port's base address: on the bus below, base 0x378 has its status at 0x379 and its
// control at 0x37A.
constexpr unsigned dataReg = 0, statusReg = 1, controlReg = 2;

bool ackHigh(sim::SwitchBox& box) { return (sim::boxRead(box, statusReg) & 0x40) != 0; }

// Read, mask, then set, so that other control bits survive: 0x2D with 0xFE and 0 becomes 0x2C.
void changeControl(sim::SwitchBox& box, std::uint8_t andMask, std::uint8_t orMask) {
    std::uint8_t v = sim::boxRead(box, controlReg);
    sim::boxWrite(box, controlReg, static_cast<std::uint8_t>((v & andMask) | orMask));
}

// The accesses of a start-up reset, a selection and a release, with the
// acknowledge level sampled where the PC samples it.
struct Samples {
    bool beforeSelect, afterSelect, afterRelease;
};

// The first two changes take control from 0x2D to 0x2C and then 0x0C. The code must be on the data
// register before bit 0 goes up, since that is when the box is expected to take it. For the
// release, 0x10, which is no machine code, is written before bit 0 goes down again.
Samples runSelection(sim::SwitchBox& box, std::uint8_t code) {
    changeControl(box, 0xFE, 0);
    changeControl(box, 0xDF, 0);
    Samples s{};
    changeControl(box, 0xFE, 0);
    s.beforeSelect = ackHigh(box);
    sim::boxWrite(box, dataReg, code);
    changeControl(box, 0xFF, 0x01);
    s.afterSelect = ackHigh(box);
    sim::boxWrite(box, dataReg, 0x10);
    changeControl(box, 0xFE, 0);
    s.afterRelease = ackHigh(box);
    return s;
}

TEST(SwitchBox, AnswersSelectionAndReleaseForEachKind) {
    struct Case {
        const char* name;
        Samples expected;
    };
    const Case cases[] = {
        {"normal", {true, false, true}},
        {"absent", {true, true, true}},
        {"stuck-low", {false, false, false}},
        {"no-release", {true, false, false}},
    };
    for (const Case& k : cases) {
        sim::BoxKind kind{};
        ASSERT_TRUE(sim::parseBoxKind(k.name, kind)) << k.name;
        sim::SwitchBox box = sim::makeSwitchBox(kind);
        Samples s = runSelection(box, 5);
        EXPECT_EQ(s.beforeSelect, k.expected.beforeSelect) << k.name;
        EXPECT_EQ(s.afterSelect, k.expected.afterSelect) << k.name;
        EXPECT_EQ(s.afterRelease, k.expected.afterRelease) << k.name;
    }
    sim::BoxKind kind{};
    // A mere beginning of "stuck-low" is not accepted.
    EXPECT_FALSE(sim::parseBoxKind("stuck", kind));
}

TEST(SwitchBox, LatchesOnlyMachineCodesAndReportsTheMachine) {
    for (int code = 0; code <= 7; ++code) {
        sim::SwitchBox box = sim::makeSwitchBox(sim::BoxKind::normal);
        runSelection(box, static_cast<std::uint8_t>(code));
        // The full cycle ends released, so nothing is selected. The steps below select again
        // without a release, to see the code while it is held.
        EXPECT_EQ(box.selectedCode, -1);
        changeControl(box, 0xFE, 0);
        sim::boxWrite(box, dataReg, static_cast<std::uint8_t>(code));
        changeControl(box, 0xFF, 0x01);
        EXPECT_EQ(box.selectedCode, code);
        EXPECT_FALSE(ackHigh(box));
    }
    // 0x08 is the first value past the codes. 0xFF would pass for 7 if only its low three bits
    // were looked at.
    for (std::uint8_t notACode : {0x08, 0x10, 0xFF}) {
        sim::SwitchBox box = sim::makeSwitchBox(sim::BoxKind::normal);
        changeControl(box, 0xFE, 0);
        sim::boxWrite(box, dataReg, notACode);
        changeControl(box, 0xFF, 0x01);
        EXPECT_EQ(box.selectedCode, -1) << int(notACode);
        EXPECT_TRUE(ackHigh(box)) << int(notACode);
    }
}

TEST(SwitchBox, RegistersReadBackWhatWasWritten) {
    sim::SwitchBox box = sim::makeSwitchBox(sim::BoxKind::normal);
    EXPECT_EQ(sim::boxRead(box, controlReg), 0x2D);
    changeControl(box, 0xFE, 0);
    changeControl(box, 0xDF, 0);
    EXPECT_EQ(sim::boxRead(box, controlReg), 0x0C);
    sim::boxWrite(box, dataReg, 0x10);
    EXPECT_EQ(sim::boxRead(box, dataReg), 0x10);
    EXPECT_EQ(sim::boxRead(box, statusReg), 0xDF);
}

TEST(PcBus, MapsUartsAndBoxesAndAnswersFFElsewhere) {
    sim::MachineConfig m;
    m.program = {0x02};
    sim::BusConfig config;
    config.machine = &m;
    config.fastPace = true;
    sim::PcBus bus(config);
    struct Read {
        std::uint16_t address;
        std::uint8_t value;
    };
    // The zero-high addresses aside, the unmapped ones sit right beside mapped ranges: 0x3F7 is
    // just below the UART at 0x3F8, and 0x37B just above the control register at 0x37A.
    const Read reads[] = {
        {0x3FD, 0x60},  {0x2FD, 0x60},  {0x3ED, 0x60},  {0x2ED, 0x60},  // line status
        {0x379, 0xDF},  {0x279, 0xDF},  {0x3BD, 0xDF},                  // ack high
        {0x37A, 0x2D},  {0x27A, 0x2D},  {0x3BE, 0x2D},                  // control
        {0x0000, 0xFF}, {0x03F7, 0xFF}, {0x037B, 0xFF}, {0x03BF, 0xFF}, {0xFFFF, 0xFF},
    };
    for (const Read& r : reads)
        EXPECT_EQ(sim::busIn(bus, r.address, 0), r.value) << std::hex << r.address;

    // A write to an unmapped address leaves no trace.
    sim::busOut(bus, 0x0080, 0x12, 0);
    EXPECT_EQ(sim::busIn(bus, 0x0080, 0), 0xFF);
    sim::busOut(bus, 0x2FF, 0x5A, 0);  // COM2 scratch
    EXPECT_EQ(sim::busIn(bus, 0x2FF, 0), 0x5A);
    EXPECT_EQ(sim::busIn(bus, 0x3FF, 0), 0x00);
    sim::busOut(bus, 0x278, 0x03, 0);
    EXPECT_EQ(sim::busIn(bus, 0x278, 0), 0x03);
    EXPECT_EQ(sim::busIn(bus, 0x378, 0), 0x00);

    // Each UART has its own machine.
    for (int i = 0; i < 3; ++i)
        sim::busOut(bus, 0x2E8, 0x01, 0);
    // 0x61 is the idle 0x60 plus bit 0, a received byte waiting. The three 0x01 bytes made this
    // machine answer 0x2A, an asterisk, while the UART at 0x3F8 stays idle.
    EXPECT_EQ(sim::busIn(bus, 0x2ED, 0), 0x61);
    EXPECT_EQ(sim::busIn(bus, 0x3FD, 0), 0x60);
    EXPECT_EQ(sim::busIn(bus, 0x2E8, 0), 0x2A);
}

}  // namespace
