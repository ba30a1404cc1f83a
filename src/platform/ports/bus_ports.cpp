#include "platform/ports/bus_ports.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/ports/bus_codec.h"
#include "platform/host/devices.h"
#include "platform/watch/hex.h"
#include "platform/host/host_bus.h"
#include "platform/host/host_net.h"
#include "platform/host/host_wait.h"
#include "platform/watch/line_watch.h"
#include "platform/end/run_end.h"
#include "platform/network/net_connect.h"

namespace platform {

namespace {

constexpr int busFailure = 162;
constexpr std::size_t longestReply = 64;
// How long a request under way may still take once the run is to end.
constexpr std::chrono::milliseconds replyGrace{250};

// A reply as it can be shown in an error line.
std::string shown(std::string_view bytes) {
    std::string text;
    for (char c : bytes.substr(0, longestReply)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            text += c;
        } else if (c == '\n') {
            text += "\\n";
        } else {
            text += "\\x";
            appendHex(text, byte, 2);
        }
    }
    return text;
}

class BusPorts final : public PortBackend {
public:
    BusPorts(NetStream stream, std::string name, std::chrono::milliseconds replyTimeout)
        : stream_(stream), name_(std::move(name)), replyTimeout_(replyTimeout) {}
    ~BusPorts() override { release(); }
    BusPorts(const BusPorts&) = delete;
    BusPorts& operator=(const BusPorts&) = delete;

    std::uint8_t in(std::uint16_t address) override {
        if (const std::optional<std::uint8_t> value = takeHeld(address))
            return *value;
        if (!isOpen(stream_))
            return 0xFF;
        const std::string request = formatBusRequest({false, address, 0});
        const std::optional<std::string> line = exchange(request);
        if (!line)
            return 0xFF;
        const std::optional<std::uint8_t> value = parseInReply(*line);
        if (!value)
            malformed(request, *line);
        return *value;
    }

    void out(std::uint16_t address, std::uint8_t value) override {
        held_.reset();
        if (!isOpen(stream_))
            return;
        const std::string request = formatBusRequest({true, address, value});
        const std::optional<std::string> line = exchange(request);
        if (line && !isOutReply(*line))
            malformed(request, *line);
    }

    void release() override { closeNetStream(stream_); }

    // A server that knows `reads` answers the run in one round trip; the
    // read that stopped the reads early is held for the next read of the
    // register.  Others get one `in` a read, as ever.
    StatusRun lineStatusRun(std::uint16_t address, unsigned reads) override {
        if (held_ || !isOpen(stream_))
            return {in(address), 1};
        if (statusReads_ == Knows::unasked)
            askHello();
        if (statusReads_ != Knows::yes || reads < 2)
            return {in(address), 1};
        const StatusReads asked{address, static_cast<std::uint16_t>(std::min(reads, 0xFFFFu))};
        const std::string request = formatStatusReads(asked);
        const std::optional<std::string> line = exchange(request);
        if (!line)
            return {0xFF, 1};
        const std::optional<StatusReadsReply> reply = parseStatusReadsReply(*line, asked);
        if (!reply)
            malformed(request, *line);
        if (!reply->then)
            return {reply->repeated, reply->count};
        if (reply->count == 0)
            return {*reply->then, 1};
        held_ = Held{address, *reply->then};
        return {reply->repeated, reply->count};
    }

    // A far end that answers runs keeps what its UART receives until it is
    // read, as the bus's device models do: the pacing sleeps longer.
    bool receiveKept(std::uint16_t) override { return statusReads_ == Knows::yes; }

private:
    enum class Knows { unasked, yes, no };
    struct Held {
        std::uint16_t address;
        std::uint8_t status;
    };

    std::optional<std::uint8_t> takeHeld(std::uint16_t address) {
        const std::optional<Held> held = held_;
        held_.reset();
        if (held && held->address == address)
            return held->status;
        return std::nullopt;
    }

    // Asked once, at the first run: a server that knows no hello answers
    // "err", as it answers every line that is not a request.
    void askHello() {
        statusReads_ = Knows::no;
        const std::string request(helloRequest);
        const std::optional<std::string> line = exchange(request);
        if (!line || *line == errorReply)
            return;
        const std::optional<bool> named = helloNames(*line, statusReadsWord);
        if (!named)
            malformed(request, *line);
        if (*named) {
            statusReads_ = Knows::yes;
            noteHostEvent("bus " + name_ + ": the far end answers line status reads in runs");
        }
    }

    // Sends one request line and waits for the reply line, without its LF.
    // A termination signal ends the wait soon (see awaitStream); nullopt
    // when the bus was closed for it while the run is ending already.
    std::optional<std::string> exchange(const std::string& request) {
        giveUpAt_.reset();
        watchKeyboard_ = true;
        replyBy_ = std::chrono::steady_clock::now() + replyTimeout_;
        if (!inStep(request))
            return std::nullopt;
        const std::string line = request + busLineEnd;
        std::string_view rest = line;
        while (!rest.empty()) {
            const NetTransfer sent = sendOnNetStream(stream_, rest.data(), rest.size());
            if (sent.wouldBlock) {
                if (!awaitStream(writableEvent, request))
                    return std::nullopt;
                continue;
            }
            if (sent.count == 0)
                lost(request, sent.error);
            rest.remove_prefix(sent.count);
        }
        for (;;) {
            if (const std::size_t end = pending_.find(busLineEnd); end != std::string::npos) {
                std::string reply = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                // One request, one line: more in the same arrival belongs to
                // no request.
                if (!pending_.empty()) {
                    outOfStep(request, pending_);
                    return std::nullopt;
                }
                return reply;
            }
            if (pending_.size() > longestReply) {
                const std::string reply = pending_;
                release();  // no line end in sight: the bus is out of step
                malformed(request, reply);
            }
            char chunk[256];
            const NetTransfer received = receiveFromNetStream(stream_, chunk, sizeof chunk);
            if (received.wouldBlock) {
                if (!awaitStream(readableEvent, request))
                    return std::nullopt;
                continue;
            }
            if (received.count == 0)
                lost(request, received.error);
            pending_.append(chunk, received.count);
        }
    }

    // Every reply before this request was taken whole, so nothing may be
    // waiting now: a byte that is belongs to no request (a reply sent twice,
    // a line too many), and taking it for this request's reply would shift
    // every reply after it.  False when the bus was closed for it.
    bool inStep(const std::string& request) {
        if (!pending_.empty()) {
            outOfStep(request, pending_);
            return false;
        }
        char chunk[longestReply];
        const NetTransfer received = receiveFromNetStream(stream_, chunk, sizeof chunk);
        if (received.wouldBlock)
            return true;
        if (received.count == 0)
            lost(request, received.error);
        outOfStep(request, std::string_view(chunk, received.count));
        return false;
    }

    // A reply that belongs to no request ends the run.  What waits is
    // dropped, so that the end sequence's accesses (the switch box's
    // release) find the bus in step again if the peer sent one line too
    // many; a bus out of step once more is closed without a second line.
    void outOfStep(const std::string& request, std::string_view bytes) {
        if (strayReported_) {
            release();
            return;
        }
        strayReported_ = true;
        const std::string message =
            "bus " + name_ + ": stray reply \"" + shown(bytes) + "\" at \"" + request + "\": the bus is out of step";
        pending_.clear();
        char chunk[256];
        for (NetTransfer received = receiveFromNetStream(stream_, chunk, sizeof chunk); received.count > 0;
             received = receiveFromNetStream(stream_, chunk, sizeof chunk)) {
        }
        deviceFailure(message, busFailure);
    }

    // Waits until the stream is ready for `events` (or fails, which the next
    // call finds).  Once a termination signal came, the request under way
    // gets replyGrace to be answered, so that a working bus stays in step
    // for the accesses of the end sequence; a bus that stays mute is closed
    // then (the end sequence finds absent hardware) and the run ends from
    // here.  False: it was closed while the run is ending already.  A
    // request that the peer leaves unanswered past the reply timeout ends
    // the run as a lost bus does.
    //
    // The wait watches the keyboard too, until it shows input once in this
    // exchange (the program takes the key between accesses): on this
    // backend the program's key tests come between bus round trips that
    // leave the status pacing no time to sleep, and a console that no wait
    // watches is not read at all under wine (nor put in raw mode).
    bool awaitStream(unsigned wanted, const std::string& request) {
        Watch w{stream_.waitHandle, wanted, 0};
        std::array<Watch, 2> watches{w};
        std::size_t count = 1;
        if (watchKeyboard_)
            if (Keyboard* keyboard = devices().keyboard; keyboard && keyboard->inputHandle() != noWaitHandle)
                watches[count++] = {keyboard->inputHandle(), readableEvent, 0};
        const auto now = std::chrono::steady_clock::now();
        if (!giveUpAt_) {
            if (now >= replyBy_)
                silent(request);
            bool terminated = false;
            waitForEventsOrTermination(watches.data(), count, replyBy_ - now, terminated);
            if (count > 1 && watches[1].seen != 0)
                watchKeyboard_ = false;
            if (!terminated)
                return true;
            giveUpAt_ = now + replyGrace;
        }
        if (now < *giveUpAt_ && waitIgnoringTermination(&w, 1, *giveUpAt_ - now) != 0)
            return true;
        if (std::chrono::steady_clock::now() < *giveUpAt_)
            return true;  // woken early: wait on
        release();
        endIfTerminationRequested();
        return false;
    }

    // A lost bus is closed, so that the accesses of the end sequence find
    // absent hardware instead of failing again.
    [[noreturn]] void lost(const std::string& request, int err) {
        release();
        std::string message = "bus " + name_ + ": connection lost at \"" + request + "\"";
        if (err != 0)
            message += ": " + netErrorText(err);
        deviceFailure(message, busFailure);
    }

    [[noreturn]] void silent(const std::string& request) {
        release();
        deviceFailure("bus " + name_ + ": no reply within " +
                          (replyTimeout_.count() % 1000 == 0 ? std::to_string(replyTimeout_.count() / 1000) + " s"
                                                             : std::to_string(replyTimeout_.count()) + " ms") +
                          " to \"" + request + "\"",
                      busFailure);
    }

    [[noreturn]] void malformed(const std::string& request, std::string_view reply) {
        deviceFailure("bus " + name_ + ": malformed reply \"" + shown(reply) + "\" to \"" + request + "\"", busFailure);
    }

    NetStream stream_;
    std::string name_;
    std::string pending_;
    std::chrono::milliseconds replyTimeout_;
    std::chrono::steady_clock::time_point replyBy_{};
    std::optional<std::chrono::steady_clock::time_point> giveUpAt_;
    bool strayReported_ = false;
    bool watchKeyboard_ = true;
    Knows statusReads_ = Knows::unasked;
    std::optional<Held> held_;
};

}  // namespace

std::unique_ptr<PortBackend> makeBusPorts(const std::string& socketPath) {
    std::unique_ptr<PortBackend> ports = makeBusPortsOnStream(connectBusSocket(socketPath), socketPath);
    notePortDevice(-1, "bus " + socketPath);
    noteHostEvent("bus " + socketPath + " connected");
    return ports;
}

std::unique_ptr<PortBackend> makeTcpBusPorts(const NetAddress& address) {
    const std::string name = "tcp:" + formatNetAddress(address);
    std::unique_ptr<PortBackend> ports =
        makeBusPortsOnStream(connectNetStream(address, "bus " + name, busFailure), name);
    notePortDevice(-1, "bus " + name);
    noteHostEvent("bus " + name + " connected");
    return ports;
}

std::unique_ptr<PortBackend> makeBusPortsOnStream(NetStream stream, std::string name,
                                                  std::chrono::milliseconds replyTimeout) {
    return std::make_unique<BusPorts>(stream, std::move(name), replyTimeout);
}

}  // namespace platform
