/*
 * Collects converted text in pending_ and hands it to the host's write when a line ends, when show
 * is called or at close. lineOpen_ remembers that part of a line is already out, so that close can
 * still end it. The screen passed to show and close is not used.
 */
#include "platform/screen/plain_display.h"

#include <utility>

#include "platform/screen/cp437.h"

namespace platform {
namespace {

class PlainDisplay final : public Display {
public:
    explicit PlainDisplay(PlainOutput output) : out_(std::move(output)) {}

    void text(std::string_view cp437) override { pending_ += cp437ToUtf8(cp437); }

    void lineBreak() override {
        pending_ += out_.lineEnd;
        flush();
        lineOpen_ = false;
    }

    // Writes the text without a line end, so later text goes on in the same line. A repeated call
    // with nothing new writes nothing.
    void show(const TextScreen&) override {
        if (pending_.empty())
            return;
        flush();
        lineOpen_ = true;
    }

    void close(const TextScreen&) override {
        if (closed_)
            return;
        // Set first, so a second close neither adds another line end nor restores the modes again.
        closed_ = true;
        if (lineOpen_ || !pending_.empty()) {
            pending_ += out_.lineEnd;
            flush();
            lineOpen_ = false;
        }
        if (out_.restoreModes)
            out_.restoreModes();
    }

    bool plainLines() const override { return true; }

    void bell() override {
        if (out_.takesBell && out_.takesBell())
            out_.write("\a");
    }

private:
    void flush() {
        out_.write(pending_);
        pending_.clear();
    }

    PlainOutput out_;
    std::string pending_;
    bool lineOpen_ = false;  // part of the current line is already written
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<Display> makePlainDisplay(PlainOutput output) {
    return std::make_unique<PlainDisplay>(std::move(output));
}

}  // namespace platform
