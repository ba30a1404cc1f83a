/*
 * Computes each byte run from its length alone: the sample from a generator restarted on each
 * call, the two noises from arithmetic on the index.
 */
#include "sim/sample_program.h"

#include <string>

namespace sim {

namespace {

// Small linear congruential generator: the same sequence on every host.
struct Lcg {
    std::uint32_t state = 0x4B46u;
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after few steps, so eight are dropped.
        return state >> 8;
    }
};

constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ +-.,;:=()/#*";

}  // namespace

std::vector<std::uint8_t> makeSampleProgram(std::size_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(size + 80);
    out.push_back(0x02);
    for (char c : std::string("KFETCH-SIM SAMPLE ") + std::to_string(size) + "\r\n")
        out.push_back(static_cast<std::uint8_t>(c));

    Lcg rng;
    unsigned line = 0;
    while (out.size() < size) {
        ++line;
        std::string number = std::to_string(line);
        out.push_back('N');
        for (char c : number)
            out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(' ');
        unsigned length = 12 + rng.next() % 48;
        for (unsigned i = 0; i < length; ++i)
            out.push_back(static_cast<std::uint8_t>(alphabet[rng.next() % (sizeof alphabet - 1)]));
        if (line % 7 == 0)
            out.push_back(0x00);
        if (line % 11 == 0)
            out.push_back(0x1A);
        if (line % 13 == 0)
            out.push_back(0x0A);
        if (line % 17 == 0)
            out.push_back(0x0D);
        out.push_back(0x0D);
        out.push_back(0x0A);
    }
    // The loop may overshoot by part of a line; this cuts it, or the header when size is small.
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> noiseBeforeStar(std::size_t count) {
    std::vector<std::uint8_t> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // 37 is odd, so 128 steps in a row meet each 7-bit value once; i = 1 gives 42, which is
        // 0x2A and goes out as 0x2B.
        auto b = static_cast<std::uint8_t>((i * 37 + 5) % 128);
        out.push_back(b == 0x2A ? 0x2B : b);
    }
    return out;
}

std::vector<std::uint8_t> noiseBeforeProgram(std::size_t count) {
    std::vector<std::uint8_t> out;
    out.reserve(count);
    // 97 is prime, so 97 steps meet each value once: 31, 84, 40 and so on.
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint8_t>(31 + (i * 53) % 97));
    return out;
}

}  // namespace sim
