/*
 * Turns starts and stops of tones into timed pieces, with the caller's recorder holding what
 * sounds now and since when. Each call gives at most one piece, the tone or silence that ends at
 * `now`, and such a change restarts the count from `now`.
 */
#include "platform/windows/tone_sequence.h"

#include <algorithm>

namespace platform {

namespace {

std::chrono::milliseconds since(ToneRecorder::TimePoint from, ToneRecorder::TimePoint now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - from);
}

}  // namespace

std::optional<TonePiece> toneStopped(ToneRecorder& recorder, ToneRecorder::TimePoint now) {
    if (recorder.hz == 0)
        return std::nullopt;
    // Only the piece is clamped, 20 Hz to 37 for example; the recorder keeps the frequency as
    // asked, which toneStarted compares.
    const TonePiece piece{std::clamp(recorder.hz, lowestToneHz, highestToneHz), since(recorder.since, now)};
    recorder.hz = 0;
    recorder.since = now;
    recorder.stoppedOnce = true;
    return piece;
}

std::optional<TonePiece> toneStarted(ToneRecorder& recorder, unsigned hz, ToneRecorder::TimePoint now) {
    if (recorder.hz != 0) {
        if (hz == recorder.hz)
            return std::nullopt;  // the same tone goes on
        auto piece = toneStopped(recorder, now);
        recorder.hz = hz;
        recorder.since = now;
        return piece;
    }
    if (hz == 0)
        return std::nullopt;
    std::optional<TonePiece> silence;
    const auto quiet = since(recorder.since, now);
    // Before the first stop, `since` marks no silence. A gap of 1000 ms is kept, 1001 ms is not.
    if (recorder.stoppedOnce && quiet.count() > 0 && quiet <= longestKeptSilence)
        silence = TonePiece{0, quiet};
    recorder.hz = hz;
    recorder.since = now;
    return silence;
}

}  // namespace platform
