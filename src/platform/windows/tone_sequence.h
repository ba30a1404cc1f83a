// Tones as the program makes them (start, a delay, stop) turned into
// pieces of given length, for a speaker call that takes the frequency and
// the length at once and blocks while the tone sounds.  The program's own
// delay keeps its time; a player thread sounds the pieces one after the
// other, so a sequence keeps its rhythm, one tone late.  Times come in as
// parameters, so tests need not sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

struct TonePiece {
    unsigned hz = 0;  // 0: silence between two tones
    std::chrono::milliseconds length{0};
    bool operator==(const TonePiece&) const = default;
};

// Silence longer than this between two tones is not kept: the player has
// finished by then, and the next tone starts when it comes.
inline constexpr std::chrono::milliseconds longestKeptSilence{1000};
// Frequencies a speaker call takes.
inline constexpr unsigned lowestToneHz = 37;
inline constexpr unsigned highestToneHz = 32767;

struct ToneRecorder {
    using TimePoint = std::chrono::steady_clock::time_point;
    unsigned hz = 0;    // the tone sounding, 0: none
    TimePoint since{};  // when it started, or when the last one stopped
    bool stoppedOnce = false;
};

// A tone starts at `now` (hz 0 stops the one sounding).  Gives the silence
// since the last tone stopped, if it is to be played before this one, or
// the piece of a tone that was sounding and is replaced.
std::optional<TonePiece> toneStarted(ToneRecorder& recorder, unsigned hz, ToneRecorder::TimePoint now);

// The tone sounding stops at `now`: gives its piece (the frequency brought
// into the range a speaker call takes), or nothing when none was sounding.
std::optional<TonePiece> toneStopped(ToneRecorder& recorder, ToneRecorder::TimePoint now);

}  // namespace platform
