// Shared by the link tests: a whole run of the program against the
// simulated machine, with a message file whose block n reads "MSG n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.h"
#include "platform/process/startup.h"
#include "support/fake_platform.h"
#include "support/sim_machine.h"

namespace linktest {

// A key typed "later": readKey takes it at once, a keyPressed loop finds it
// only after this many empty polls, far more than a whole transfer makes.
inline constexpr long laterPolls = 10'000'000;

inline void writeMessageFixture(fake::FakePlatform& fake) {
    std::string text = "test messages\r\n";
    for (int n = 1; n <= 45; ++n)
        text += "[" + std::to_string(n) + "]\r\nMSG " + std::to_string(n) + "\r\n";
    text += "[46]\r\n";
    fake.writeFile("Korvo/Khelp.txt", text);
}

inline bool shown(const std::string& log, int message) {
    return log.find("MSG " + std::to_string(message) + "\n") != std::string::npos;
}

// A program of n bytes: the first below 31, then every byte value in turn.
inline std::string programOf(std::size_t n, std::uint8_t first = 0x05) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    if (n > 0)
        bytes[0] = static_cast<char>(first);
    return bytes;
}

// The completion tones rise from 1000 Hz; the alarm falls through 1000 Hz.
inline int completionTonesPlayed(const std::vector<fake::Event>& events) {
    std::vector<unsigned> starts;
    for (const fake::Event& e : events)
        if (e.kind == fake::Event::toneStart)
            starts.push_back(e.value);
    int count = 0;
    for (std::size_t i = 0; i + 3 < starts.size(); ++i)
        if (starts[i] == 1000 && starts[i + 1] == 1200 && starts[i + 2] == 1400 && starts[i + 3] == 1600)
            ++count;
    return count;
}

struct LinkRun {
    fake::FakePlatform fake;
    sim::Machine machine;

    LinkRun() {
        writeMessageFixture(fake);
        sim::plugIn(fake, machine);
    }

    // The machine sends `program` after the request, then stays silent.
    void machineSends(std::string_view program) { machine.script.requestReply = sim::lineBytes(program); }

    int run(std::string_view commandTail) {
        platform::setCommandTail(std::string(commandTail));
        return fake::runToEnd(kfetch::runProgram);
    }

    long writesTo(std::uint16_t address) const {
        long count = 0;
        for (const fake::PortAccess& a : fake.ports)
            count += a.write && a.address == address;
        return count;
    }
    long writesOf(std::uint16_t address, std::uint8_t value) const {
        long count = 0;
        for (const fake::PortAccess& a : fake.ports)
            count += a.write && a.address == address && a.value == value;
        return count;
    }
    long readsOf(std::uint16_t address) const {
        long count = 0;
        for (const fake::PortAccess& a : fake.ports)
            count += !a.write && a.address == address;
        return count;
    }
};

}  // namespace linktest
