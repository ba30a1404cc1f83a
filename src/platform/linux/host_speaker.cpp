// Tones: the PC speaker through KIOCSOUND where standard input or output is
// a Linux virtual console (KDGKBTYPE answers only there; never on a pty),
// otherwise one bell per sequence of tones.  Only descriptors the process
// already has are used; no console device is opened.
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

#include "platform/posix/terminal.h"
#include "platform/linux/tty_modes.h"

namespace platform {
namespace {

constexpr unsigned long pitClockHz = 1193180;

// Tones closer together than this belong to one sequence and ring one bell.
constexpr std::chrono::milliseconds sequenceGap{300};

int virtualConsoleFd() {
    for (int fd : {0, 1, 2}) {
        char type = 0;
        if (isatty(fd) == 1 && ioctl(fd, KDGKBTYPE, &type) == 0)
            return fd;
    }
    return -1;
}

class HostSpeaker final : public Speaker {
public:
    explicit HostSpeaker(Display& bells) : bells_(bells), consoleFd_(virtualConsoleFd()) {}

    void startTone(unsigned hz) override {
        if (hz == 0) {
            stopTone();
            return;
        }
        if (consoleFd_ >= 0) {
            unsigned long divisor = pitClockHz / hz;
            if (divisor == 0)
                divisor = 1;
            if (divisor > 0xFFFF)
                divisor = 0xFFFF;
            if (ioctl(consoleFd_, KIOCSOUND, divisor) == 0)
                noteToneFd(consoleFd_);
        } else if (!sounding_ && (!stoppedOnce_ || Clock::now() - lastStop_ >= sequenceGap)) {
            bells_.bell();
        }
        sounding_ = true;
    }

    void stopTone() override {
        if (consoleFd_ >= 0) {
            ioctl(consoleFd_, KIOCSOUND, 0);
            noteToneFd(-1);
        }
        if (sounding_) {
            sounding_ = false;
            stoppedOnce_ = true;
            lastStop_ = Clock::now();
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    Display& bells_;
    int consoleFd_;
    bool sounding_ = false;
    bool stoppedOnce_ = false;
    Clock::time_point lastStop_{};
};

}  // namespace

std::unique_ptr<Speaker> makeHostSpeaker(Display& bells) { return std::make_unique<HostSpeaker>(bells); }

}  // namespace platform
