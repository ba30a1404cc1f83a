// Bytes after a transfer's silence, over the port seam with a UART model on
// a scripted line and the test platform's virtual clock: which ends count
// as a cut program, what the screen and standard error say, and that the
// bytes are found while the program only waits.
#include "platform/watch/late_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/screen/console.h"
#include "platform/files/dos_files.h"
#include "platform/ports/host_ports.h"
#include "platform/ports/ports.h"
#include "platform/process/process.h"
#include "platform/uart/uart_model.h"
#include "support/fake_platform.h"

namespace {

constexpr std::uint16_t com1Base = 0x3F8;
constexpr std::uint16_t com1Status = 0x3FD;

class ScriptedLine final : public platform::SerialHost {
public:
    std::deque<platform::ReceivedByte> waiting;
    void configure(std::uint16_t, std::uint8_t) override {}
    std::optional<platform::ReceivedByte> poll() override {
        if (waiting.empty())
            return std::nullopt;
        const platform::ReceivedByte byte = waiting.front();
        waiting.pop_front();
        return byte;
    }
    void send(std::uint8_t) override {}
    void waitBriefly() override {}
    void arrive(std::size_t count, std::uint8_t errors = 0) {
        for (std::size_t i = 0; i < count; ++i)
            waiting.push_back({static_cast<std::uint8_t>('a' + i % 26), errors});
    }
};

struct Machine {
    fake::FakePlatform f;
    ScriptedLine line;
    platform::UartModel uart{line};
    Machine() {
        f.readDevice = [this](std::uint16_t address) -> std::uint8_t {
            return (address & ~7u) == com1Base ? uart.read(address - com1Base) : 0xFF;
        };
        f.writeDevice = [this](std::uint16_t address, std::uint8_t value) {
            if ((address & ~7u) == com1Base)
                uart.write(address - com1Base, value);
        };
    }
};

// The transfer as the program makes it: bytes taken one by one, then
// `emptyReads` status reads without a byte and the receive register read
// once more.
void receive(Machine& m, std::size_t bytes, unsigned emptyReads) {
    m.line.arrive(bytes);
    while (platform::readPort(com1Status) & platform::lineDataReady)
        platform::readPort(com1Base);
    for (unsigned i = 1; i < emptyReads; ++i)
        platform::readPort(com1Status);
    platform::readPort(com1Base);
}

void saveFile(std::string_view name) {
    platform::TextFile file;
    platform::createNewFile(file, name);
    platform::writeBytes(file, "part");
    platform::closeFile(file);
}

std::string row(int n) {
    std::array<char, platform::screenColumns> buffer{};
    return std::string(platform::trimmedRow(platform::screen(), n, buffer));
}

struct Ending {
    const char* name;
    unsigned emptyReads;   // before the last receive register read
    bool saved;            // a file is saved after the silence
    std::size_t late;      // bytes that arrive after it
    std::uint8_t errors;   // their line status error bits
    bool readAgain;        // the program reads the line again afterwards
    const char* expected;  // the line on standard error, or "" for none
};

class LateBytesEnding : public testing::TestWithParam<Ending> {};

TEST_P(LateBytesEnding, IsToldOnlyWhenASavedProgramWasCut) {
    const Ending& e = GetParam();
    Machine m;
    receive(m, 5, e.emptyReads);
    if (e.saved)
        saveFile("OUT.TXT");
    m.line.arrive(e.late, e.errors);
    if (e.readAgain)
        platform::readPort(com1Status);
    platform::delayMs(100);  // the tones: the program only waits
    m.line.arrive(e.late);   // during the closing wait: found at the end

    testing::internal::CaptureStderr();
    const int status = fake::runToEnd([] { platform::endProcess(1); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);  // the program's own exit status stays
    EXPECT_EQ(err, e.expected);
    if (*e.expected) {
        EXPECT_EQ(row(24), " The machine sent " + std::string(err.substr(20, err.find(" came") - 20)) +
                               " after the line fell silent:");
        EXPECT_EQ(row(25), " OUT.TXT holds only the first part of the program.");
        EXPECT_EQ(platform::screen().at(2, 24).attr, 0x0C);
    } else {
        EXPECT_EQ(row(24), "");
        EXPECT_EQ(row(25), "");
    }
    if (e.saved) {
        EXPECT_EQ(m.f.readFile("OUT.TXT"), "part");  // kept for inspection
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, LateBytesEnding,
    testing::Values(Ending{"cutAfterTheSilence", 32700, true, 6, 0, false,
                           "kfetch: incomplete: 12 more bytes came after the line fell silent; OUT.TXT holds only the "
                           "first part of the program\n"},
                    Ending{"oneByte", 32700, true, 1, 0, false,
                           "kfetch: incomplete: 2 more bytes came after the line fell silent; OUT.TXT holds only the "
                           "first part of the program\n"},
                    Ending{"overrunLostSome", 32700, true, 3, platform::lineOverrun, false,
                           "kfetch: incomplete: at least 6 more bytes came after the line fell silent; OUT.TXT holds "
                           "only the first part of the program\n"},
                    Ending{"wholeProgram", 32700, true, 0, 0, false, ""},
                    Ending{"nothingSaved", 32700, false, 6, 0, false, ""},
                    Ending{"notASilence", 32699, true, 6, 0, false, ""},
                    Ending{"programReadsOn", 32700, true, 6, 0, true, ""}),
    [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// A byte that the 32700th status read shows ends the transfer as well: the
// program takes it and keeps it nowhere, so it is one after the silence.
// Shown by an earlier read, it is a byte of the program.
TEST(LateBytes, AByteOnTheSilencesLastReadCounts) {
    Machine m;
    receive(m, 5, 32700 - 2);        // 32698 empty reads, then the receive register
    platform::readPort(com1Status);  // the 32699th: empty
    m.line.arrive(1);
    platform::readPort(com1Status);  // the 32700th shows it
    platform::readPort(com1Base);
    saveFile("OUT.TXT");
    platform::delayMs(100);
    EXPECT_EQ(platform::lateBytesSeen().count, 1u);
    EXPECT_EQ(platform::incompleteLine(platform::lateBytesSeen()),
              "kfetch: incomplete: 1 more byte came after the line fell silent; OUT.TXT holds only the first part "
              "of the program");
}

// The look comes while the program waits for a key and puts the words back
// when the screen is cleared.
TEST(LateBytes, FoundDuringTheKeyWaitAndKeptOnTheScreen) {
    Machine m;
    receive(m, 5, 32700);
    saveFile("OUT.TXT");
    m.f.typeKeyAfterPolls(' ', 5);
    m.line.arrive(4);
    EXPECT_EQ(platform::readKey(), ' ');
    EXPECT_EQ(row(24), " The machine sent 4 more bytes after the line fell silent:");
    platform::setWindow(1, 1, 80, 25);
    platform::clearWindow();
    EXPECT_EQ(row(24), "");
    platform::delayMs(2000);
    EXPECT_EQ(row(24), " The machine sent 4 more bytes after the line fell silent:");
}

// Plain lines: no rows; the words once, at the end, before the line on
// standard error.
TEST(LateBytes, PlainModeWritesTheWordsAtTheEnd) {
    Machine m;
    m.f.plainDisplay = true;
    receive(m, 5, 32700);
    saveFile("OUT.TXT");
    m.line.arrive(3);
    platform::delayMs(100);
    EXPECT_EQ(row(24), "");
    testing::internal::CaptureStderr();
    fake::runToEnd([] { platform::endProcess(1); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(m.f.log.find("The machine sent 3 more bytes after the line fell silent:\n"
                           "OUT.TXT holds only the first part of the program.\n"),
              std::string::npos)
        << m.f.log;
    EXPECT_EQ(err.find("kfetch: incomplete: 3 more bytes came"), 0u) << err;
}

// The same through the host backend, whose lines (a serial device, a
// network line) stand behind the UART model: here a scripted one.
TEST(LateBytes, ThroughTheHostBackend) {
    fake::FakePlatform f;
    ScriptedLine* line = nullptr;
    platform::HostPortPaths paths;
    paths.com[0] = "scripted";
    auto ports = platform::makeHostPorts(paths, [&](const std::string&) {
        auto made = std::make_unique<ScriptedLine>();
        line = made.get();
        return made;
    });
    platform::setPortBackend(ports.get());
    platform::readPort(com1Status);  // opens COM1
    ASSERT_NE(line, nullptr);
    line->arrive(5);
    while (platform::readPort(com1Status) & platform::lineDataReady)
        platform::readPort(com1Base);
    for (unsigned i = 1; i < platform::silentStatusReads; ++i)
        platform::readPort(com1Status);
    platform::readPort(com1Base);
    saveFile("OUT.TXT");
    line->arrive(7);
    platform::delayMs(100);
    EXPECT_EQ(platform::lateBytesSeen().count, 7u);
    EXPECT_TRUE(line->waiting.empty());  // taken from the line, not left to be lost
    EXPECT_EQ(row(24), " The machine sent 7 more bytes after the line fell silent:");
    platform::setPortBackend(nullptr);
}

}  // namespace
