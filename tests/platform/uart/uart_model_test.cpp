/*
 * Drives a UART register model against a scripted serial line and checks what a program would see
 * through its registers. Register writes reach the line as settings or sent bytes; received bytes
 * travel from the line's queue into the model on a status or data read, and leave it on a data
 * read. Error bits are latched apart from the byte and cleared by a status read. The decoder for
 * marked input is tested alone, then feeding the same queue the model polls.
 */
#include "platform/uart/uart_model.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <utility>
#include <vector>

namespace platform {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// ReceivedByte. The int casts print numbers where a std::uint8_t would print as a character.
void PrintTo(const ReceivedByte& b, std::ostream* os) {
    *os << "{" << int(b.value) << ", errors " << int(b.errors) << "}";
}
}  // namespace platform

namespace {

using platform::ReceivedByte;
using platform::UartModel;

// Register 0 has two meanings: while bit 7 of line control is set it is the low divisor byte,
// otherwise received or sent data.
constexpr unsigned dataRegister = 0, divisorHighRegister = 1, lineControlRegister = 3, lineStatusRegister = 5;

class RecordedLine final : public platform::SerialHost {
public:
    std::vector<std::pair<std::uint16_t, std::uint8_t>> settings;
    std::deque<ReceivedByte> waiting;
    // Invisible to poll() until waitBriefly() moves these bytes, in order, to waiting; this stands
    // for input that comes in while the model waits.
    std::deque<ReceivedByte> arrivingDuringWait;
    std::vector<std::uint8_t> sent;
    int waits = 0;

    void configure(std::uint16_t divisor, std::uint8_t lineControl) override {
        settings.emplace_back(divisor, lineControl);
    }
    std::optional<ReceivedByte> poll() override {
        if (waiting.empty())
            return std::nullopt;
        const ReceivedByte byte = waiting.front();
        waiting.pop_front();
        return byte;
    }
    void send(std::uint8_t byte) override { sent.push_back(byte); }
    void waitBriefly() override {
        ++waits;
        while (!arrivingDuringWait.empty()) {
            waiting.push_back(arrivingDuringWait.front());
            arrivingDuringWait.pop_front();
        }
    }
};

struct SetUpCase {
    std::uint8_t low, high;
    // The high byte times 256 plus the low byte: 0x01 and 0x80 give 256 + 128 = 384.
    std::uint16_t divisor;
};

class UartSetUp : public testing::TestWithParam<SetUpCase> {};

TEST_P(UartSetUp, LineSettingsTakeEffectOnceWhenTheLatchCloses) {
    RecordedLine line;
    UartModel uart(line);
    uart.write(lineControlRegister, 0x80);
    uart.write(dataRegister, GetParam().low);
    EXPECT_TRUE(line.settings.empty()) << "a divisor byte alone must not reconfigure the line";
    uart.write(divisorHighRegister, GetParam().high);
    EXPECT_TRUE(line.settings.empty());
    EXPECT_EQ(uart.read(dataRegister), GetParam().low) << "divisor latch readable while selected";
    // 0x0A has bit 7 clear, which closes the latch. Only now is configure() called, once, with
    // both divisor bytes together, so the line never sees a half-written divisor.
    uart.write(lineControlRegister, 0x0A);

    ASSERT_EQ(line.settings.size(), 1u);
    EXPECT_EQ(line.settings[0].first, GetParam().divisor);
    EXPECT_EQ(line.settings[0].second, 0x0A);
    EXPECT_TRUE(line.sent.empty()) << "divisor writes are not data";

    uart.write(dataRegister, 0x57);  // latch closed: now the data register
    EXPECT_EQ(line.sent, std::vector<std::uint8_t>{0x57});
}

INSTANTIATE_TEST_SUITE_P(Speeds, UartSetUp,
                         testing::Values(SetUpCase{0x80, 0x01, 384}, SetUpCase{0xC0, 0x00, 192},
                                         SetUpCase{0x0C, 0x00, 12}, SetUpCase{0x01, 0x00, 1}));

TEST(UartModel, StatusShowsWhetherAByteWaitsAndTheDataReadTakesIt) {
    RecordedLine line;
    UartModel uart(line);
    // 0x60 is the two transmitter-empty bits; a waiting byte adds bit 0, giving 0x61. Only a
    // status read that finds nothing waits, so the count stays at 1 through the two reads that
    // report 0x2A.
    EXPECT_EQ(uart.read(lineStatusRegister), 0x60);
    EXPECT_EQ(line.waits, 1) << "an empty status read waits briefly for a byte";

    line.waiting.push_back({0x2A, 0});
    EXPECT_EQ(uart.read(lineStatusRegister), 0x61);
    EXPECT_EQ(uart.read(lineStatusRegister), 0x61) << "the byte stays until the data register is read";
    EXPECT_EQ(line.waits, 1);
    EXPECT_EQ(uart.read(dataRegister), 0x2A);
    EXPECT_EQ(uart.read(lineStatusRegister), 0x60);
}

TEST(UartModel, AByteArrivingDuringTheWaitIsReportedAtOnce) {
    RecordedLine line;
    UartModel uart(line);
    line.arrivingDuringWait.push_back({0x05, 0});
    // The first poll finds nothing, so the model has to poll again after waitBriefly() within this
    // same read; otherwise the byte would show only on the next one.
    EXPECT_EQ(uart.read(lineStatusRegister), 0x61);
    EXPECT_EQ(uart.read(dataRegister), 0x05);
}

// A device model reads the registers without an access: nothing is taken
// and no error bit is cleared by looking.
TEST(UartModel, RegistersCanBeSeenWithoutAnAccess) {
    RecordedLine line;
    UartModel uart(line);
    EXPECT_EQ(uart.divisor(), 12);
    uart.write(lineControlRegister, 0x80);
    uart.write(dataRegister, 0x80);
    uart.write(divisorHighRegister, 0x01);
    // The new divisor is visible while the latch is still open, before the line has been
    // configured with it.
    EXPECT_EQ(uart.divisor(), 384);
    EXPECT_EQ(uart.lineControl(), 0x80);
    uart.write(lineControlRegister, 0x0A);
    EXPECT_EQ(uart.lineControl(), 0x0A);

    line.waiting.push_back({0x41, platform::lineParityError});
    EXPECT_FALSE(uart.byteWaiting());
    EXPECT_EQ(line.waiting.size(), 1u) << "looking does not fetch a byte";
    EXPECT_EQ(uart.read(dataRegister), 0x41);  // a data read fetches and takes it at once
    EXPECT_FALSE(uart.byteWaiting());
    // Queued without errors, so a parity bit in the next status can only be left over from 0x41:
    // 0x61 | 0x04 = 0x65.
    line.waiting.push_back({0x42, 0});
    // 0x41's parity error stays latched until a status read shows it.
    EXPECT_EQ(uart.read(lineStatusRegister), 0x61 | platform::lineParityError);
    EXPECT_TRUE(uart.byteWaiting());
    EXPECT_EQ(uart.read(lineStatusRegister), 0x61);
    EXPECT_EQ(uart.read(dataRegister), 0x42);
    EXPECT_FALSE(uart.byteWaiting());
}

struct FaultCase {
    std::uint8_t errors;
    // Data ready and the error bit together, such as 0x61 | 0x08 = 0x69 for a framing error. The
    // second status read drops the error but keeps the byte.
    std::uint8_t firstStatus;
};

class UartFault : public testing::TestWithParam<FaultCase> {};

TEST_P(UartFault, ErrorBitShowsOnceThenPlainDataReady) {
    RecordedLine line;
    UartModel uart(line);
    line.waiting.push_back({0x41, GetParam().errors});
    EXPECT_EQ(uart.read(lineStatusRegister), GetParam().firstStatus);
    EXPECT_EQ(uart.read(lineStatusRegister), 0x61);
    EXPECT_EQ(uart.read(dataRegister), 0x41);
    EXPECT_EQ(uart.read(lineStatusRegister), 0x60);
}

INSTANTIATE_TEST_SUITE_P(Faults, UartFault,
                         testing::Values(FaultCase{platform::lineParityError, 0x65},
                                         FaultCase{platform::lineFramingError, 0x69},
                                         FaultCase{platform::lineBreakReceived, 0x71}));

struct MarkCase {
    std::vector<std::uint8_t> raw;
    std::vector<ReceivedByte> decoded;
};

class LineMarks : public testing::TestWithParam<MarkCase> {};

TEST_P(LineMarks, DecodeIntoBytesWithErrorBits) {
    // One decoder takes the whole sequence, since a mark is spread over several push() calls and
    // has to be remembered between them.
    platform::LineMarkDecoder decoder;
    std::deque<ReceivedByte> out;
    for (std::uint8_t b : GetParam().raw)
        decoder.push(b, out);
    EXPECT_EQ(std::vector<ReceivedByte>(out.begin(), out.end()), GetParam().decoded);
}

constexpr std::uint8_t P = platform::lineParityError, B = platform::lineBreakReceived;

// 0xFF introduces a mark. FF FF is a plain 0xFF, FF 00 00 a break, and FF 00 X a byte X with a
// parity error. In FF 00 FF 31 the second FF is the faulty byte itself and starts no new mark, so
// 31 follows as plain data. FF 41 is no mark, and both bytes pass through.
INSTANTIATE_TEST_SUITE_P(Marks, LineMarks,
                         testing::Values(MarkCase{{0x41, 0x00, 0x0D}, {{0x41, 0}, {0x00, 0}, {0x0D, 0}}},
                                         MarkCase{{0xFF, 0xFF}, {{0xFF, 0}}},
                                         MarkCase{{0xFF, 0xFF, 0xFF, 0xFF, 0x2A}, {{0xFF, 0}, {0xFF, 0}, {0x2A, 0}}},
                                         MarkCase{{0xFF, 0x00, 0x00}, {{0x00, B}}},
                                         MarkCase{{0xFF, 0x00, 0x57}, {{0x57, P}}},
                                         MarkCase{{0xFF, 0x00, 0xFF, 0x31}, {{0xFF, P}, {0x31, 0}}},
                                         MarkCase{{0xFF}, {}},  // incomplete: waits for the rest
                                         MarkCase{{0xFF, 0x41}, {{0xFF, 0}, {0x41, 0}}}));

TEST(UartModel, MarkedBytesReachTheStatusAsOneByteEach) {
    // The decoder and the model together: FF FF is one 0xFF, FF 00 X one faulty X.
    platform::LineMarkDecoder decoder;
    RecordedLine line;
    // Five raw bytes become two entries, a clean 0xFF and 0x33 with a parity error, hence one 0x65
    // before 0x33 is read.
    for (std::uint8_t b : {0xFF, 0xFF, 0xFF, 0x00, 0x33})
        decoder.push(b, line.waiting);
    UartModel uart(line);
    EXPECT_EQ(uart.read(lineStatusRegister), 0x61);
    EXPECT_EQ(uart.read(dataRegister), 0xFF);
    EXPECT_EQ(uart.read(lineStatusRegister), 0x65);
    EXPECT_EQ(uart.read(lineStatusRegister), 0x61);
    EXPECT_EQ(uart.read(dataRegister), 0x33);
    EXPECT_EQ(uart.read(lineStatusRegister), 0x60);
}

}  // namespace
