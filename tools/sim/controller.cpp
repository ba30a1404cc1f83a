/*
 * Plays the machine's half of the exchange, one received byte at a time. controllerReceive hands
 * the byte to controllerTake, which alone moves the phase and the counters on, and then builds the
 * answer due with readyReply or programReply. The replies carry pauses relative to the byte
 * before, not points in time; the caller puts them on a clock.
 */
#include "sim/controller.h"

#include "sim/sample_program.h"

namespace sim {

namespace {

constexpr std::int64_t nsPerMs = 1'000'000;

}  // namespace

Controller makeController(const MachineConfig& machine) {
    Controller c;
    c.machine = &machine;
    c.silent = machine.silent;
    return c;
}

std::uint8_t lineErrorBitsFor(unsigned index) {
    static constexpr std::uint8_t kinds[3] = {0x04, 0x08, 0x02};
    return kinds[index % 3];
}

std::vector<OutByte> readyReply(const MachineConfig& machine) {
    std::vector<OutByte> reply;
    for (std::uint8_t b : noiseBeforeStar(machine.noiseBeforeStar))
        reply.push_back(OutByte{b, 0, 0});
    reply.push_back(OutByte{readyByte, 0, std::int64_t{machine.starDelayMs} * nsPerMs});
    return reply;
}

std::vector<OutByte> programReply(const MachineConfig& machine) {
    std::vector<OutByte> reply;
    for (std::uint8_t b : noiseBeforeProgram(machine.noiseBeforeProgram))
        reply.push_back(OutByte{b, 0, 0});
    const std::vector<std::uint8_t>& program = machine.program;
    for (std::size_t i = 0; i < program.size(); ++i) {
        OutByte b{program[i], 0, 0};
        if (i < machine.lineErrorBytes)
            b.errorBits = lineErrorBitsFor(static_cast<unsigned>(i));
        // The test for 0 also keeps the modulo from dividing by zero, and i != 0 leaves the first
        // byte without a pause: with gapEvery 4, bytes 4, 8, 12 (0-based) carry one.
        if (machine.gapEvery != 0 && i != 0 && i % machine.gapEvery == 0) {
            b.pauseNs = std::int64_t{machine.gapMs} * nsPerMs;
            b.pauseReads = machine.gapReads;
            b.afterGap = true;
        }
        reply.push_back(b);
    }
    return reply;
}

ControllerAnswer controllerTake(Controller& c, std::uint8_t byte) {
    if (c.silent || c.phase == ControllerPhase::programSent)
        return ControllerAnswer::none;

    // Counted while a request is awaited too, so a wake-up restarts the exchange even halfway
    // through a request. Any other byte sets the count back to 0.
    c.wakeBytes = (byte == wakeByte) ? c.wakeBytes + 1 : 0;
    if (c.wakeBytes == 3) {
        c.wakeBytes = 0;
        c.requestMatched = 0;
        c.phase = ControllerPhase::waitingForRequest;
        return ControllerAnswer::ready;
    }
    if (c.phase != ControllerPhase::waitingForRequest)
        return ControllerAnswer::none;

    // The index stays below 3, since a full match leaves this phase. A byte that breaks the match
    // may itself begin a request: "W", "W", "-", CR still matches, from the second "W".
    if (byte == requestBytes[c.requestMatched])
        ++c.requestMatched;
    else
        c.requestMatched = (byte == requestBytes[0]) ? 1 : 0;
    if (c.requestMatched < 3)
        return ControllerAnswer::none;
    c.phase = ControllerPhase::programSent;
    return ControllerAnswer::program;
}

std::vector<OutByte> controllerReceive(Controller& c, std::uint8_t byte) {
    switch (controllerTake(c, byte)) {
    case ControllerAnswer::ready: return readyReply(*c.machine);
    case ControllerAnswer::program: return programReply(*c.machine);
    case ControllerAnswer::none: break;
    }
    return {};
}

}  // namespace sim
