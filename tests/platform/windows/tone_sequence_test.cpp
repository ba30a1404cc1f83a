/*
 * Checks how a ToneRecorder turns starts and stops of the speaker into pieces with a frequency and
 * a length. record plays a list of steps into a fresh recorder and gathers the pieces that come
 * back, and the test compares them with the expected list.
 */
#include "platform/windows/tone_sequence.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::TonePiece;
using platform::ToneRecorder;

// The time counts from a common zero point, not from the step before.
struct Step {
    bool start;  // start (with hz) or stop
    unsigned hz;
    std::chrono::milliseconds at;
};

std::vector<TonePiece> record(const std::vector<Step>& steps) {
    ToneRecorder recorder;
    const ToneRecorder::TimePoint t0{};
    std::vector<TonePiece> pieces;
    for (const Step& s : steps) {
        const auto piece =
            s.start ? platform::toneStarted(recorder, s.hz, t0 + s.at) : platform::toneStopped(recorder, t0 + s.at);
        // A step yields at most one piece, for what it has just ended; the very first start ends
        // nothing and yields none.
        if (piece)
            pieces.push_back(*piece);
    }
    return pieces;
}

TEST(WindowsToneSequence, PiecesKeepTheProgramsTiming) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<TonePiece> pieces;
    };
    // A pause is a piece with frequency 0 and comes out when the next tone starts: stop at 100 ms
    // and start at 150 ms give {0, 50ms}. A gap of 4900 ms is left out. Frequencies are brought
    // into 37 to 32767, the range that Beep accepts.
    const std::vector<Case> cases = {
        {"one tone", {{true, 880, 5000ms}, {false, 0, 5200ms}}, {{880, 200ms}}},
        {"two tones with a pause",
         {{true, 880, 0ms}, {false, 0, 100ms}, {true, 440, 150ms}, {false, 0, 400ms}},
         {{880, 100ms}, {0, 50ms}, {440, 250ms}}},
        {"tones back to back",
         {{true, 880, 0ms}, {false, 0, 100ms}, {true, 440, 100ms}, {false, 0, 300ms}},
         {{880, 100ms}, {440, 200ms}}},
        {"a tone replaced by another",
         {{true, 880, 0ms}, {true, 440, 100ms}, {false, 0, 300ms}},
         {{880, 100ms}, {440, 200ms}}},
        {"the same tone again goes on", {{true, 880, 0ms}, {true, 880, 100ms}, {false, 0, 300ms}}, {{880, 300ms}}},
        {"start 0 stops", {{true, 880, 0ms}, {true, 0, 100ms}, {false, 0, 300ms}}, {{880, 100ms}}},
        {"a long pause is not kept",
         {{true, 880, 0ms}, {false, 0, 100ms}, {true, 440, 5000ms}, {false, 0, 5100ms}},
         {{880, 100ms}, {440, 100ms}}},
        {"stop without a tone", {{false, 0, 10ms}, {false, 0, 20ms}}, {}},
        {"frequencies the speaker call takes",
         {{true, 20, 0ms}, {false, 0, 10ms}, {true, 40000, 10ms}, {false, 0, 20ms}},
         {{37, 10ms}, {32767, 10ms}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(record(c.steps), c.pieces);
    }
}

}  // namespace
