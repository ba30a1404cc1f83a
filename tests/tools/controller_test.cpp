/*
 * Plays the other end of the line against the simulated machine and checks its replies: three
 * wake-up bytes bring a star, a request then brings the program, and after that it stays silent.
 * Bytes go in one at a time and the controller keeps its phase between calls, so the order of
 * calls inside a test matters. Tests of pauses and line errors look at the reply builders
 * directly, without an exchange. The later tests cover the due times of queued bytes and the
 * generators of the sample program and the noise.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/controller.h"
#include "sim/sample_program.h"

namespace {

using sim::OutByte;

// Pauses and error bits are left behind, so a comparison through this says nothing about timing or
// line errors.
std::vector<std::uint8_t> values(const std::vector<OutByte>& bytes) {
    std::vector<std::uint8_t> v;
    for (const OutByte& b : bytes)
        v.push_back(b.value);
    return v;
}

// Joins the replies in order, so the result does not show which input byte caused them. The
// controller is changed in place: a second call goes on from the phase the first one reached.
std::vector<OutByte> feed(sim::Controller& c, std::initializer_list<std::uint8_t> bytes) {
    std::vector<OutByte> out;
    for (std::uint8_t b : bytes) {
        std::vector<OutByte> reply = sim::controllerReceive(c, b);
        out.insert(out.end(), reply.begin(), reply.end());
    }
    return out;
}

// What the receiver keeps: everything from the first byte below 31 on.
std::vector<std::uint8_t> afterLeadIn(const std::vector<std::uint8_t>& received) {
    // With no byte below 31 the search ends at the end and the result is empty.
    auto first = std::find_if(received.begin(), received.end(), [](std::uint8_t b) { return b < 31; });
    return {first, received.end()};
}

TEST(Controller, AnswersThreeWakeUpBytesWithStarAfterTheNoise) {
    // 300 is more than the 256 values a byte can have, so the noise must repeat values there and
    // still never hit the star.
    for (unsigned noise : {0u, 5u, 300u}) {
        sim::MachineConfig m;
        m.program = {0x02, 'A'};
        m.noiseBeforeStar = noise;
        sim::Controller c = sim::makeController(m);
        EXPECT_TRUE(feed(c, {0x01, 0x01}).empty());
        std::vector<std::uint8_t> reply = values(feed(c, {0x01}));
        ASSERT_EQ(reply.size(), noise + 1) << noise;
        EXPECT_EQ(reply.back(), 0x2A);
        // A star inside the noise would look like the real answer to a receiver that waits for it.
        EXPECT_EQ(std::count(reply.begin(), reply.end(), 0x2A), 1) << noise;
        // Bytes below 31 are wanted here: the rule that such a byte starts the program must not be
        // applied before the star. The search leaves out the last byte, the star itself.
        if (noise >= 5) {
            EXPECT_TRUE(std::any_of(reply.begin(), reply.end() - 1, [](std::uint8_t b) { return b < 31; }));
        }
        EXPECT_EQ(c.phase, sim::ControllerPhase::waitingForRequest);
    }
}

TEST(Controller, IgnoresInterruptedWakeUpAndEarlyRequest) {
    sim::MachineConfig m;
    m.program = {0x02};
    sim::Controller c = sim::makeController(m);
    // 0x41 breaks a run of two wake-up bytes and 'W' breaks the run of one after it, so the
    // request arrives before any star and counts for nothing.
    EXPECT_TRUE(feed(c, {0x01, 0x01, 0x41, 0x01, 'W', '-', '\r'}).empty());
    EXPECT_EQ(c.phase, sim::ControllerPhase::waitingForWakeUp);
    // The count starts from zero again, so two bytes still bring no answer and the third does.
    EXPECT_TRUE(feed(c, {0x01, 0x01}).empty());
    EXPECT_EQ(values(feed(c, {0x01})), std::vector<std::uint8_t>{0x2A});
}

TEST(Controller, SendsTheProgramAfterTheRequestThenStaysSilent) {
    struct Case {
        unsigned noiseBeforeProgram;
        std::initializer_list<std::uint8_t> request;
    };
    const Case cases[] = {
        {0, {'W', '-', '\r'}},
        {40, {'W', '-', '\r'}},
        {3, {'W', '-', 'X', 'W', 'W', '-', '\r'}},  // a broken request, then a whole one
    };
    // In the last row the second of the two adjacent 'W's has to start the request that '-' and
    // '\r' complete.
    for (const Case& k : cases) {
        sim::MachineConfig m;
        m.program = sim::makeSampleProgram(500);
        m.noiseBeforeProgram = k.noiseBeforeProgram;
        sim::Controller c = sim::makeController(m);
        feed(c, {0x01, 0x01, 0x01});
        std::vector<std::uint8_t> sent = values(feed(c, k.request));
        ASSERT_EQ(sent.size(), m.program.size() + k.noiseBeforeProgram);
        EXPECT_TRUE(
            std::all_of(sent.begin(), sent.begin() + k.noiseBeforeProgram, [](std::uint8_t b) { return b >= 31; }));
        // This cuts exactly the noise because noise stays at 31 or above and the sample starts
        // below 31. With 40 noise bytes, 540 are sent and 500 remain.
        EXPECT_EQ(afterLeadIn(sent), m.program);
        EXPECT_EQ(c.phase, sim::ControllerPhase::programSent);
        // The last phase is final: even a whole new exchange brings nothing.
        EXPECT_TRUE(feed(c, {0x01, 0x01, 0x01, 'W', '-', '\r'}).empty());
    }
}

TEST(Controller, AnswersARepeatedWakeUpWithAnotherStar) {
    sim::MachineConfig m;
    m.program = {0x02};
    sim::Controller c = sim::makeController(m);
    // The 'W' leaves a request half received; wake-up bytes are still counted in this phase and
    // bring a second star.
    feed(c, {0x01, 0x01, 0x01, 'W'});
    EXPECT_EQ(values(feed(c, {0x01, 0x01, 0x01})), std::vector<std::uint8_t>{0x2A});
    EXPECT_EQ(values(feed(c, {'W', '-', '\r'})), m.program);
}

// The protocol alone, with no machine behind it: which answer each byte calls for.
TEST(Controller, TakesTheProtocolWithoutAMachine) {
    using A = sim::ControllerAnswer;
    struct Step {
        std::uint8_t byte;
        A answer;
        sim::ControllerPhase phase;
    };
    constexpr auto wake = sim::ControllerPhase::waitingForWakeUp;
    constexpr auto request = sim::ControllerPhase::waitingForRequest;
    constexpr auto sent = sim::ControllerPhase::programSent;
    // 'W' breaks the first run, so the star comes only at the fifth byte. Later the second 'W'
    // restarts the request, and "W-W-\r" is answered at its '\r'.
    const Step steps[] = {
        {0x01, A::none, wake},     {'W', A::none, wake},     {0x01, A::none, wake},    {0x01, A::none, wake},
        {0x01, A::ready, request}, {0x01, A::none, request}, {'W', A::none, request},  {'-', A::none, request},
        {'W', A::none, request},   {'-', A::none, request},  {'\r', A::program, sent}, {0x01, A::none, sent},
        {0x01, A::none, sent},     {0x01, A::none, sent},
    };
    sim::Controller c;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(sim::controllerTake(c, steps[i].byte), steps[i].answer) << i;
        EXPECT_EQ(c.phase, steps[i].phase) << i;
    }
    sim::Controller silent;
    silent.silent = true;
    for (std::uint8_t b : {0x01, 0x01, 0x01, 0x57, 0x2D, 0x0D})
        EXPECT_EQ(sim::controllerTake(silent, b), A::none);
    // Being silent also means the phase does not advance, though the six bytes are a full
    // exchange.
    EXPECT_EQ(silent.phase, wake);
}

TEST(Controller, SilentMachineNeverAnswers) {
    sim::MachineConfig m;
    m.program = {0x02};
    m.silent = true;
    sim::Controller c = sim::makeController(m);
    EXPECT_TRUE(feed(c, {0x01, 0x01, 0x01, 'W', '-', '\r', 0x01, 0x01, 0x01}).empty());
}

TEST(Controller, PausesBeforeStarAndInsideTheProgram) {
    sim::MachineConfig m;
    m.program = sim::makeSampleProgram(10);
    m.starDelayMs = 250;
    m.gapEvery = 4;
    m.gapMs = 30;
    m.gapReads = 40000;
    std::vector<OutByte> star = sim::readyReply(m);
    ASSERT_EQ(star.size(), 1u);
    EXPECT_EQ(star[0].pauseNs, 250'000'000);

    std::vector<OutByte> program = sim::programReply(m);
    ASSERT_EQ(program.size(), 10u);
    for (std::size_t i = 0; i < program.size(); ++i) {
        // The pause sits on the byte after each full group of four: indexes 4 and 8 of ten, and
        // not on index 0.
        EXPECT_EQ(program[i].pauseNs, (i == 4 || i == 8) ? 30'000'000 : 0) << i;
        EXPECT_EQ(program[i].pauseReads, (i == 4 || i == 8) ? 40000u : 0u) << i;
    }
}

TEST(Controller, LineErrorsMarkTheFirstProgramBytesOnly) {
    sim::MachineConfig m;
    m.program = sim::makeSampleProgram(6);
    m.noiseBeforeProgram = 2;
    m.lineErrorBytes = 3;
    std::vector<OutByte> sent = sim::programReply(m);
    ASSERT_EQ(sent.size(), 8u);
    // The two noise bytes stay unmarked; the next three, the first of the program, get one
    // different error bit each.
    const std::uint8_t expected[8] = {0, 0, 0x04, 0x08, 0x02, 0, 0, 0};
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].errorBits, expected[i]) << i;
}

TEST(LineQueue, PacesTenBitsABytePlusPausesFromWhenTheLineIsFree) {
    sim::LineQueue line;
    line.byteTimeNs = sim::byteTimeNs(9600);
    // Ten bits at 9600 bit/s take 1,041,666.67 ns, cut to whole nanoseconds.
    EXPECT_EQ(line.byteTimeNs, 1'041'666);
    const OutByte first[2] = {{0x41, 0, 0}, {0x42, 0, 0}};
    sim::queueBytes(line, first, 1'000);
    // Queued while the line is still busy: starts after the second byte.
    const OutByte second[1] = {{0x43, 0, 5'000'000}};
    sim::queueBytes(line, second, 2'000);
    ASSERT_EQ(line.bytes.size(), 3u);
    EXPECT_EQ(line.bytes[0].dueNs, 1'000 + 1'041'666);
    EXPECT_EQ(line.bytes[1].dueNs, 1'000 + 2 * 1'041'666);
    // The line is busy until 2,084,332, so the time of queueing, 2,000, does not count. The pause
    // and one byte time then give 8,125,998.
    EXPECT_EQ(line.bytes[2].dueNs, 1'000 + 3 * 1'041'666 + 5'000'000);

    // With the byte time left at its default a byte takes no time, so both are due when queued.
    sim::LineQueue fast;
    sim::queueBytes(fast, first, 7'000);
    EXPECT_EQ(fast.bytes[0].dueNs, 7'000);
    EXPECT_EQ(fast.bytes[1].dueNs, 7'000);
}

TEST(SampleProgram, IsDeterministicAndLooksLikeAProgram) {
    for (std::size_t size : {1u, 2u, 100u, 60001u}) {
        std::vector<std::uint8_t> p = sim::makeSampleProgram(size);
        ASSERT_EQ(p.size(), size);
        EXPECT_EQ(p, sim::makeSampleProgram(size));
        // The receiver drops what comes before the first byte below 31, so a sample starting
        // higher would lose its beginning.
        EXPECT_LT(p[0], 31);
        EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](std::uint8_t b) { return b < 0x80; }));
    }
    std::vector<std::uint8_t> p = sim::makeSampleProgram(5000);
    // Null, line feed, carriage return and 0x1A are bytes that handling as text tends to change,
    // so the sample has to contain them.
    for (std::uint8_t b : {0x00, 0x0A, 0x0D, 0x1A, 0x41})
        EXPECT_NE(std::find(p.begin(), p.end(), b), p.end()) << int(b);
    auto printable = std::count_if(p.begin(), p.end(), [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
    EXPECT_GT(printable, 4000);
}

TEST(Noise, StarNoiseHasNoStarAndProgramNoiseStaysAtOrAbove31) {
    std::vector<std::uint8_t> star = sim::noiseBeforeStar(1000);
    EXPECT_EQ(std::count(star.begin(), star.end(), 0x2A), 0);
    EXPECT_GT(std::count_if(star.begin(), star.end(), [](std::uint8_t b) { return b < 31; }), 100);
    std::vector<std::uint8_t> lead = sim::noiseBeforeProgram(1000);
    // 31 is the lowest value the receiver still drops, so a limit that is off by one shows at
    // once.
    EXPECT_EQ(lead.front(), 31);
    EXPECT_TRUE(std::all_of(lead.begin(), lead.end(), [](std::uint8_t b) { return b >= 31; }));
}

}  // namespace
