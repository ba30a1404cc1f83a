// Tones with Beep.  Beep takes the frequency and the length at once and
// blocks while the tone sounds, but the program starts a tone, delays and
// stops it.  Sounding the tone in the stop call would double every tone's
// time; so the stop hands the tone, with the length it had, to a player
// thread, and the program's delay keeps its time.  A sequence sounds in its
// rhythm, one tone late.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <chrono>
#include <deque>

#include "platform/windows/tone_sequence.h"
#include "platform/windows/windows_devices.h"

namespace platform {

namespace {

// More pieces than this waiting are dropped: the player has fallen behind.
constexpr std::size_t mostPiecesWaiting = 64;

class BeepSpeaker final : public Speaker {
public:
    BeepSpeaker() {
        InitializeCriticalSection(&lock_);
        ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    // The process may end with pieces still waiting: they are not sounded.
    ~BeepSpeaker() override {
        EnterCriticalSection(&lock_);
        stopping_ = true;
        pieces_.clear();
        LeaveCriticalSection(&lock_);
        if (thread_ != nullptr) {
            SetEvent(ready_);
            WaitForSingleObject(thread_, 2000);
            CloseHandle(thread_);
        }
        if (ready_ != nullptr)
            CloseHandle(ready_);
        DeleteCriticalSection(&lock_);
    }
    BeepSpeaker(const BeepSpeaker&) = delete;
    BeepSpeaker& operator=(const BeepSpeaker&) = delete;

    void startTone(unsigned hz) override { queue(toneStarted(recorder_, hz, std::chrono::steady_clock::now())); }
    void stopTone() override { queue(toneStopped(recorder_, std::chrono::steady_clock::now())); }

private:
    void queue(const std::optional<TonePiece>& piece) {
        if (!piece || ready_ == nullptr)
            return;
        EnterCriticalSection(&lock_);
        if (pieces_.size() < mostPiecesWaiting)
            pieces_.push_back(*piece);
        LeaveCriticalSection(&lock_);
        if (thread_ == nullptr)
            thread_ = CreateThread(nullptr, 64 * 1024, &BeepSpeaker::play, this, 0, nullptr);
        SetEvent(ready_);
    }

    static DWORD WINAPI play(void* self) {
        auto& speaker = *static_cast<BeepSpeaker*>(self);
        for (;;) {
            WaitForSingleObject(speaker.ready_, INFINITE);
            for (;;) {
                EnterCriticalSection(&speaker.lock_);
                if (speaker.stopping_) {
                    LeaveCriticalSection(&speaker.lock_);
                    return 0;
                }
                if (speaker.pieces_.empty()) {
                    LeaveCriticalSection(&speaker.lock_);
                    break;
                }
                const TonePiece piece = speaker.pieces_.front();
                speaker.pieces_.pop_front();
                LeaveCriticalSection(&speaker.lock_);
                const auto ms = static_cast<DWORD>(piece.length.count());
                if (ms == 0)
                    continue;
                if (piece.hz == 0)
                    Sleep(ms);
                else
                    Beep(piece.hz, ms);
            }
        }
    }

    ToneRecorder recorder_;
    CRITICAL_SECTION lock_;
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    std::deque<TonePiece> pieces_;
    bool stopping_ = false;
};

}  // namespace

std::unique_ptr<Speaker> makeBeepSpeaker() { return std::make_unique<BeepSpeaker>(); }

}  // namespace platform
