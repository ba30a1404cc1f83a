// Standard output that is not a terminal (or one without cursor addressing):
// what the program writes, as UTF-8 lines.  Each finished line is written at
// once, and a line still open is written before a key wait or a delay, so a
// prompt is seen and a scripted run leaves a readable log.
#include <unistd.h>

#include <string>

#include "platform/cp437.h"
#include "platform/linux/fd_io.h"
#include "platform/linux/terminal.h"
#include "platform/linux/tty_modes.h"

namespace platform {
namespace {

class PlainDisplay final : public Display {
public:
    explicit PlainDisplay(int fd) : fd_(fd) {}

    void text(std::string_view cp437) override { pending_ += cp437ToUtf8(cp437); }

    void lineBreak() override {
        pending_ += '\n';
        flush();
        lineOpen_ = false;
    }

    void show(const TextScreen&) override {
        if (pending_.empty()) return;
        flush();
        lineOpen_ = true;
    }

    void close(const TextScreen&) override {
        if (closed_) return;
        closed_ = true;
        if (lineOpen_ || !pending_.empty()) {
            flush();
            writeAll(fd_, "\n");
            lineOpen_ = false;
        }
        restoreTtyModes();
    }

    void bell() override {
        if (isatty(fd_) == 1) writeAll(fd_, "\a");
    }

    bool plainLines() const override { return true; }

private:
    void flush() {
        // A full disk: the log is lost, the run goes on.  A closed pipe also
        // raises SIGPIPE, which ends the run in order at its next wait.
        writeAll(fd_, pending_);
        pending_.clear();
    }

    int fd_;
    std::string pending_;
    bool lineOpen_ = false;   // part of the current line is already written
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<Display> makePlainDisplay(int fd) { return std::make_unique<PlainDisplay>(fd); }

}  // namespace platform
