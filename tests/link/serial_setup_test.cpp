/*
 * Runs the serial set-up on a fake platform and checks the port accesses it makes. The first test
 * demands an exact sequence of writes for four ports at six speeds, and the second looks only at
 * the divisor lookup. The third starts a whole run from a command line and checks the simulated
 * UART's final state as well as the log of accesses. The settings and divisor bytes are globals,
 * so they are assigned before the code that uses them is called.
 */
#include "link/serial_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run_settings.h"
#include "link/link_run.h"

namespace {

using fake::out;

struct PortCase {
    const char* name;
    std::uint16_t base;
};
constexpr PortCase portCases[] = {{"COM1:", 0x3F8}, {"COM2:", 0x2F8}, {"COM3:", 0x3E8}, {"COM4:", 0x2E8}};
constexpr const char* speeds[] = {"300", "600", "1200", "2400", "4800", "9600"};

TEST(SerialSetup, WritesLatchDivisorAndFrameForEveryPortAndSpeed) {
    for (const PortCase& port : portCases) {
        for (const char* speed : speeds) {
            SCOPED_TRACE(std::string(port.name) + " at " + speed);
            fake::FakePlatform fake;
            // The settings outlive the fake, so they are reset too; otherwise port numbers left by
            // the previous round could satisfy the checks below.
            kfetch::settings = kfetch::RunSettings{};
            kfetch::settings.portName = port.name;
            kfetch::settings.baudText = speed;

            kfetch::setUpSerialLine();

            const unsigned divisor = 115200 / std::stoul(speed);
            // The order matters: +0 and +1 reach the divisor latch only while bit 7 of +3 is set,
            // and the closing 0x0A clears that bit so that +0 carries data again. At 300 the
            // divisor is 384 = 0x180, so the bytes are 0x80 and 0x01.
            const std::vector<fake::PortAccess> expected{
                out(port.base + 3, 0x80),
                out(port.base + 0, static_cast<std::uint8_t>(divisor & 0xFF)),
                out(port.base + 1, static_cast<std::uint8_t>(divisor >> 8)),
                out(port.base + 3, 0x0A),
            };
            EXPECT_EQ(fake.ports, expected);
            EXPECT_EQ(kfetch::settings.uartReceivePort, port.base);
            EXPECT_EQ(kfetch::settings.uartDataPort, port.base);
            EXPECT_EQ(kfetch::settings.uartStatusPort, port.base + 5);
        }
    }
}

TEST(SerialSetup, DivisorHighByteIsOneOnlyAt300) {
    for (const char* speed : speeds) {
        kfetch::settings.baudText = speed;
        // 0x55 is neither 0 nor 1, so a lookup that forgets to store the high byte fails here.
        kfetch::divisorHigh = 0x55;
        kfetch::lookUpDivisor();
        EXPECT_EQ(kfetch::divisorHigh, std::string(speed) == "300" ? 1 : 0) << speed;
        EXPECT_EQ(kfetch::divisorLow, (115200 / std::stoul(speed)) & 0xFF) << speed;
    }
    // No row matches: the low byte is cleared, the high byte is left alone.
    kfetch::settings.baudText = "19200";
    kfetch::divisorHigh = 0x55;
    kfetch::lookUpDivisor();
    EXPECT_EQ(kfetch::divisorLow, 0);
    EXPECT_EQ(kfetch::divisorHigh, 0x55);
}

// A whole run at COM2: 300 programs the simulated UART, and the UART sees no
// access to +2, +4, +6 or +7 and no read of the latch or line control.
TEST(SerialSetup, WholeRunProgramsTheUartAndTouchesOnlyItsFourRegisters) {
    linktest::LinkRun r;
    r.machine.uartBase = 0x2F8;
    r.machineSends(linktest::programOf(10));
    r.fake.typeKeyAfterPolls(' ', linktest::laterPolls);

    EXPECT_EQ(r.run("OUT.TXT COM2: 300"), 1);

    EXPECT_EQ(r.machine.uart.divisor(), 384);
    EXPECT_EQ(r.machine.uart.lineControl(), 0x0A);
    int uartWrites03 = 0;
    for (const fake::PortAccess& a : r.fake.ports) {
        if (a.address < 0x2F8 || a.address > 0x2FF)
            continue;
        const unsigned offset = a.address - 0x2F8;
        if (a.write) {
            EXPECT_TRUE(offset == 0 || offset == 1 || offset == 3) << "write to +" << offset;
            // Adds 1 for +1 or +3. +0 is left out because the latch's low byte shares that address
            // with the data register.
            uartWrites03 += offset == 1 || offset == 3;
        } else {
            EXPECT_TRUE(offset == 0 || offset == 5) << "read of +" << offset;
        }
    }
    EXPECT_EQ(uartWrites03, 3);  // +3 twice and +1 once, all in the set-up
    EXPECT_EQ(r.fake.readFile("OUT.TXT").size(), 28u + 10u);
}

}  // namespace
