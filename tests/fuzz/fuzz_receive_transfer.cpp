// The receive transfer on an arbitrary line: what the machine answers, byte
// by byte with its timing and line-status error bits, through the simulated
// UART and controller, in a whole run as the program's main makes it.
//
// Input:
//   options (1 byte): bits 0-2 the speed, bit 3 a switch box on /1, bits 4-6
//     the machine behind it, bit 7 the output file exists already
//   key (1 byte): 0 no key during the run, else a key after n * 16 empty polls
//     (0xF0 and up: (n - 0xEF) * 16384, late in a long transfer)
//   filler (1 byte): 1 to 7 add that many bytes after the answer (block and
//     size limits), else none
//   wake (1 byte): how many of the line bytes answer the wake-up; the rest
//     answer the request
//   line bytes, 3 bytes each: the value, the gap (status reads before it is
//     offered; 0xF0 and up are gaps around the idle limit), the error bits.
// Once the bytes run out the line stays silent; a run that keeps polling it
// ends with sim::LineStuck soon after, or within a budget of status reads
// when a key is still to come.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/interrupted_run.h"
#include "driver/run.h"
#include "errors/error_reporter.h"
#include "fuzz_input.h"
#include "link/program_writer.h"
#include "link/receive_transfer.h"
#include "platform/process/startup.h"
#include "support/fake_platform.h"
#include "support/sim_machine.h"

namespace {

using fuzz::require;

constexpr std::array<const char*, 6> speeds{"300", "600", "1200", "2400", "4800", "9600"};
constexpr std::array<long, 7> fillers{1, 59'999, 60'000, 60'001, 119'999, 120'000, 120'001};
constexpr std::string_view outputName = "OUT.TXT";
constexpr std::string_view earlierOutput = "an earlier program";

long gapOf(std::uint8_t g) { return g < 0xF0 ? g : kfetch::idleLimit - 8 + (g - 0xF0); }

void writeMessages(fake::FakePlatform& fake) {
    std::string text = "messages\r\n";
    for (int n = 1; n <= 45; ++n)
        text += "[" + std::to_string(n) + "]\r\nMSG " + std::to_string(n) + "\r\n";
    text += "[46]\r\n";
    fake.writeFile("Korvo/Khelp.txt", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const std::uint8_t options = in.byte();
    const std::uint8_t keyAfter = in.byte();
    const std::uint8_t filler = in.byte();
    const std::uint8_t wakeCount = in.byte();
    const bool useBox = (options & 0x08) != 0;
    const bool outputExists = (options & 0x80) != 0;

    sim::Machine machine;
    machine.script.wakeUpReply.clear();
    std::string sent;  // every byte the machine sends, in order
    long reads = 0;    // status reads the whole answer takes
    for (std::size_t i = 0; !in.empty(); ++i) {
        sim::LineByte b;
        b.value = in.byte();
        b.statusReads = gapOf(in.byte());
        b.errorFlags = in.byte();
        (i < wakeCount ? machine.script.wakeUpReply : machine.script.requestReply).push_back(b);
        sent += static_cast<char>(b.value);
        reads += b.statusReads + 2;
    }
    if (filler >= 1 && filler <= fillers.size()) {
        for (long i = 0; i < fillers[filler - 1]; ++i) {
            const auto value = static_cast<std::uint8_t>((i * 37 + 11) & 0xFF);
            machine.script.requestReply.push_back({value});
            sent += static_cast<char>(value);
        }
        reads += 3 * fillers[filler - 1];
    }
    const long keyPolls = keyAfter < 0xF0 ? keyAfter * 16L : (keyAfter - 0xEF) * 16384L;
    machine.lineStatusReadLimit = reads + keyPolls + kfetch::idleLimit + 1000;

    fake::FakePlatform fake;
    writeMessages(fake);
    sim::plugIn(fake, machine);
    // Once the line is silent, a run that no key will end waits for ever
    // before the program's first byte: end the input early.  The receive
    // loop itself ends after idleLimit silent reads.
    long silentReads = 0;
    fake.readDevice = [&](std::uint16_t address) {
        fake.ports.clear();  // the record of every poll is not needed here
        const std::uint8_t value = sim::readRegister(machine, address);
        if (address != machine.uartBase + 5 || keyAfter != 0)
            return value;
        silentReads = sim::bytesNotTaken(machine) == 0 ? silentReads + 1 : 0;
        const bool beforeRequest = machine.controller.phase != sim::ControllerPhase::programSent;
        // Once the program is saved, the platform watches the silent line
        // for late bytes until the run ends: that is not a stuck run.
        if (silentReads > (beforeRequest ? 10 : kfetch::idleLimit + 10) &&
            (outputExists || !fake.exists(std::string(outputName))))
            throw sim::LineStuck{};
        return value;
    };
    if (outputExists)
        fake.writeFile(std::string(outputName), earlierOutput);
    // The first key cancels the transfer, or comes only after it (a run never
    // polls more than twice per status read); the rest answer prompts.
    const long never = 2 * machine.lineStatusReadLimit + 10;
    fake.typeKeyAfterPolls(' ', outputExists ? 2 : keyAfter ? keyPolls : never);
    for (int i = 0; i < 8; ++i)
        fake.typeKeyAfterPolls(' ', 2);

    std::string tail = std::string(outputName) + " COM1: " + speeds[(options & 7) % speeds.size()];
    if (useBox)
        tail += " /1 M" + std::to_string(((options >> 4) & 7) + 1);
    platform::setCommandTail(tail);

    bool ended = false;
    try {
        kfetch::installErrorReporter();
        kfetch::installInterruptedRunCleanup();
        kfetch::runProgram();
    } catch (const fake::ProcessEnded& end) {
        ended = true;
        require(end.status == 1, "the run ended with a status other than 1");
    } catch (const sim::LineStuck&) {
        // The program waits on a silent line until a key: the input ends here.
    }

    if (ended && useBox)
        require(machine.box.selectedCode < 0, "the run ended with the machine still selected");
    if (outputExists) {
        require(fake.readFile(std::string(outputName)) == earlierOutput, "an existing output file was changed");
    } else if (fake.exists(std::string(outputName))) {
        require(ended, "an output file was left by a run that did not end");
        std::string saved = fake.readFile(std::string(outputName));
        if ((options & 7) % speeds.size() == 0) {
            const std::string header = "\r\n" + std::string(kfetch::headerText) + "\r\n";
            require(saved.compare(0, header.size(), header) == 0, "the header line is missing at 300 bit/s");
            saved.erase(0, header.size());
        }
        require(!saved.empty() && static_cast<std::uint8_t>(saved[0]) < kfetch::firstProgramByteBelow,
                "the saved program does not open with a program byte");
        require(saved.size() <= 120'000, "more than 120000 bytes were saved");
        require(std::search(sent.begin(), sent.end(), saved.begin(), saved.end()) != sent.end(),
                "the saved program is not a run of the bytes the machine sent");
    }
    return 0;
}
