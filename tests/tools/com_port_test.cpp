/*
 * Drives the simulator's UART through its registers, with a machine at the far end of the line.
 * Times are passed in with each access, so the tests set the clock themselves and nothing sleeps.
 * Bytes reach the UART either straight from uartReceiveFromMachine or as the machine's answer to
 * data writes. The constructor's flag picks how they are offered: by status reads when true, by
 * line speed when false.
 */
#include <gtest/gtest.h>

#include "sim/sample_program.h"
#include "sim/com_port.h"

namespace {

using sim::OutByte;

// Offsets from the UART's base. While DLAB (0x80 in the line control register) is set, offsets 0
// and 1 reach the divisor latch instead.
constexpr unsigned data = 0, lcr = 3, lsr = 5;

sim::MachineConfig someMachine() {
    sim::MachineConfig m;
    m.program = sim::makeSampleProgram(300);
    return m;
}

TEST(UartModel, DivisorLatchWhileDlabAndSpeedFromIt) {
    sim::MachineConfig m = someMachine();
    sim::Uart u(m, false, 0);
    EXPECT_EQ(sim::uartBitsPerSecond(u), 9600u);
    sim::uartWrite(u, lcr, 0x80, 0);
    // Low byte 0x80 and high byte 0x01 make the divisor 0x0180, which is 384, and 115200 / 384 is
    // 300 bit/s.
    sim::uartWrite(u, 0, 0x80, 0);
    sim::uartWrite(u, 1, 0x01, 0);
    EXPECT_EQ(sim::uartRead(u, 0, 0), 0x80);
    EXPECT_EQ(sim::uartRead(u, 1, 0), 0x01);
    sim::uartWrite(u, lcr, 0x0A, 0);
    EXPECT_EQ(sim::uartRead(u, lcr, 0), 0x0A);
    EXPECT_EQ(sim::uartBitsPerSecond(u), 300u);
    EXPECT_EQ(u.line.byteTimeNs, sim::byteTimeNs(300));
    // With DLAB clear, +1 is the interrupt enable register again.
    sim::uartWrite(u, 1, 0x05, 0);
    EXPECT_EQ(sim::uartRead(u, 1, 0), 0x05);
    // The write of 0x05 went to the interrupt enable register alone: the divisor's high byte is
    // still 0x01.
    sim::uartWrite(u, lcr, 0x80, 0);
    EXPECT_EQ(sim::uartRead(u, 1, 0), 0x01);
}

TEST(UartModel, DataWritesWhileDlabDoNotReachTheMachine) {
    sim::MachineConfig m = someMachine();
    sim::Uart u(m, true, 0);
    sim::uartWrite(u, lcr, 0x80, 0);
    // Three 0x01 in a row would wake the controller. Here they only set the divisor's low byte, so
    // no answer waits afterwards.
    for (int i = 0; i < 3; ++i)
        sim::uartWrite(u, data, 0x01, 0);
    sim::uartWrite(u, lcr, 0x0A, 0);
    // 0x60 means the transmitter is empty and no byte waits; a waiting byte adds bit 0 and makes
    // it 0x61.
    EXPECT_EQ(sim::uartRead(u, lsr, 0), 0x60);
    EXPECT_EQ(u.registers.divisor(), 0x0001);
    for (int i = 0; i < 3; ++i)
        sim::uartWrite(u, data, 0x01, 0);
    // The same three bytes now reach the machine, and its star, 0x2A, is waiting.
    EXPECT_EQ(sim::uartRead(u, lsr, 0), 0x61);
    EXPECT_EQ(sim::uartRead(u, data, 0), 0x2A);
}

TEST(UartModel, StatusShowsAWaitingByteAndADataReadTakesIt) {
    sim::MachineConfig m = someMachine();
    sim::Uart u(m, true, 0);
    EXPECT_EQ(sim::uartRead(u, lsr, 0), 0x60);
    const OutByte bytes[2] = {{0x11, 0, 0}, {0x22, 0, 0}};
    sim::uartReceiveFromMachine(u, bytes, 0);
    EXPECT_EQ(sim::uartRead(u, lsr, 1), 0x61);
    // A second status read gives the same answer, as only a data read takes the byte.
    EXPECT_EQ(sim::uartRead(u, lsr, 2), 0x61);
    EXPECT_EQ(sim::uartRead(u, data, 3), 0x11);
    EXPECT_EQ(sim::uartRead(u, lsr, 4), 0x61);
    EXPECT_EQ(sim::uartRead(u, data, 5), 0x22);
    EXPECT_EQ(sim::uartRead(u, lsr, 6), 0x60);
    // Nothing waiting: the data register still holds the last byte and takes nothing.
    EXPECT_EQ(sim::uartRead(u, data, 7), 0x22);
    EXPECT_EQ(sim::uartRead(u, lsr, 8), 0x60);
}

TEST(UartModel, ErrorBitsShowOnOneStatusReadAndClear) {
    for (std::uint8_t error : {0x02, 0x04, 0x08, 0x10}) {
        sim::MachineConfig m = someMachine();
        sim::Uart u(m, true, 0);
        const OutByte bytes[1] = {{0x41, error, 0}};
        sim::uartReceiveFromMachine(u, bytes, 0);
        // The error comes together with data ready, for example 0x61 | 0x04 = 0x65. That read
        // clears the error but leaves the byte waiting, so the next one shows 0x61.
        EXPECT_EQ(sim::uartRead(u, lsr, 0), 0x61 | error) << int(error);
        EXPECT_EQ(sim::uartRead(u, lsr, 0), 0x61) << int(error);
        EXPECT_EQ(sim::uartRead(u, data, 0), 0x41);
        EXPECT_EQ(sim::uartRead(u, lsr, 0), 0x60);
    }
}

TEST(UartModel, LinePacingOffersABytePerByteTimeAndNeverOverruns) {
    sim::MachineConfig m = someMachine();
    sim::Uart u(m, false, 0);
    const std::int64_t t = sim::byteTimeNs(9600);
    const OutByte bytes[3] = {{0x31, 0, 0}, {0x32, 0, 0}, {0x33, 0, 0}};
    sim::uartReceiveFromMachine(u, bytes, 0);
    // The first byte needs one full byte time from the moment it was sent: absent at t - 1, there
    // at t. The second follows at 2 * t.
    EXPECT_EQ(sim::uartRead(u, lsr, t - 1), 0x60);
    EXPECT_EQ(sim::uartRead(u, lsr, t), 0x61);
    EXPECT_EQ(sim::uartRead(u, data, t), 0x31);
    EXPECT_EQ(sim::uartRead(u, lsr, 2 * t - 1), 0x60);
    // Read long after all three arrived: still every byte, in order, no overrun flag.
    EXPECT_EQ(sim::uartRead(u, lsr, 100 * t), 0x61);
    EXPECT_EQ(sim::uartRead(u, data, 100 * t), 0x32);
    EXPECT_EQ(sim::uartRead(u, lsr, 100 * t), 0x61);
    EXPECT_EQ(sim::uartRead(u, data, 100 * t), 0x33);
    EXPECT_EQ(sim::uartRead(u, lsr, 100 * t), 0x60);
}

TEST(UartModel, OfferOnReadShowsEachByteOnTheNthStatusRead) {
    sim::MachineConfig m = someMachine();
    // The 3 makes each byte appear on the third status read.
    sim::Uart u(m, true, 3);
    const OutByte bytes[2] = {{0x01, 0, 0}, {0x02, 0, 0}};
    sim::uartReceiveFromMachine(u, bytes, 0);
    // Both rounds see two empty status reads and then the byte, so the count starts anew for each
    // byte. The data read between them is not counted and returns the byte taken before, or 0x00
    // when there was none.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(sim::uartRead(u, lsr, 0), 0x60);
        EXPECT_EQ(sim::uartRead(u, data, 0), round == 0 ? 0x00 : 0x01);  // nothing taken
        EXPECT_EQ(sim::uartRead(u, lsr, 0), 0x60);
        EXPECT_EQ(sim::uartRead(u, lsr, 0), 0x61);
        EXPECT_EQ(sim::uartRead(u, data, 0), round + 1);
    }
    EXPECT_EQ(sim::uartRead(u, lsr, 0), 0x60);
}

TEST(UartModel, APauseOfStatusReadsHoldsTheByteAfterItUntilTheLastOfThem) {
    // However fast or slow the reader: the byte after the pause stays back
    // until the reader has found nothing that many times.
    sim::MachineConfig m = someMachine();
    sim::Uart u(m, true, 0);
    OutByte bytes[2] = {{0x01, 0, 0}, {0x02, 0, 0}};
    // Five reads of pause give four empty status reads and the byte on the fifth.
    bytes[1].pauseReads = 5;
    sim::uartReceiveFromMachine(u, bytes, 0);
    EXPECT_EQ(sim::uartRead(u, lsr, 0), 0x61);
    EXPECT_EQ(sim::uartRead(u, data, 0), 0x01);
    // The clock stands a full second on, which shows that time alone does not release the byte.
    for (int empty = 0; empty < 4; ++empty)
        EXPECT_EQ(sim::uartRead(u, lsr, 1'000'000'000), 0x60) << empty;
    EXPECT_EQ(sim::uartRead(u, data, 1'000'000'000), 0x01);  // nothing taken
    EXPECT_EQ(sim::uartRead(u, lsr, 1'000'000'000), 0x61);
    EXPECT_EQ(sim::uartRead(u, data, 1'000'000'000), 0x02);
}

TEST(UartModel, WholeExchangeThroughTheRegisters) {
    sim::MachineConfig m = someMachine();
    m.noiseBeforeStar = 7;
    m.noiseBeforeProgram = 4;
    sim::Uart u(m, true, 0);
    auto receive = [&u]() {
        // Each status read moves the machine on, so polling at a fixed time 0 still brings the
        // next byte.
        while (sim::uartRead(u, lsr, 0) != 0x61) {
        }
        return sim::uartRead(u, data, 0);
    };
    // Three 0x01 wake the controller; the noise comes before its star, so the loop below counts 7
    // bytes.
    for (int i = 0; i < 3; ++i)
        sim::uartWrite(u, data, 0x01, 0);
    int dropped = 0;
    while (receive() != 0x2A)
        ++dropped;
    EXPECT_EQ(dropped, 7);
    // The request for the program: W, minus and carriage return.
    for (std::uint8_t b : {0x57, 0x2D, 0x0D})
        sim::uartWrite(u, data, b, 0);
    std::vector<std::uint8_t> got;
    std::uint8_t b;
    // Noise bytes are 31 or more. The first byte below that begins the program and stays in b, to
    // be stored after the loop.
    while ((b = receive()) >= 31) {
    }
    got.push_back(b);
    // With no delay set, each further byte is ready on the next status read, so the first empty
    // one marks the end of the program.
    while (sim::uartRead(u, lsr, 0) == 0x61)
        got.push_back(sim::uartRead(u, data, 0));
    EXPECT_EQ(got, m.program);
    EXPECT_TRUE(sim::uartProgramTaken(u));
}

}  // namespace
