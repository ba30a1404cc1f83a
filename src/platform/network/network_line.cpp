#include "platform/network/network_line.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <utility>

#include "platform/network/com_port_client.h"
#include "platform/host/host_net.h"
#include "platform/host/host_wait.h"
#include "platform/watch/line_watch.h"
#include "platform/network/net_address.h"
#include "platform/end/run_end.h"
#include "platform/network/net_connect.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view rfc2217Scheme = "rfc2217://";
constexpr std::string_view socketScheme = "socket://";
constexpr int lineFailure = 162;

// A server that takes no more bytes for this long counts as gone.
constexpr auto sendBound = 5s;
// Received bytes held for the UART at most: once as many wait, the
// connection is not read until the program has taken some, so that TCP's
// own flow control holds a server back that sends faster than the program
// reads, and kfetch's memory stays as it is.
constexpr std::size_t receiveQueueBound = 4096;
// A Telnet command or subnegotiation left open this long is taken as one
// that will never end (its IAC SE lost, or an undoubled 0xFF in it): the
// bytes after it would be swallowed.  Longer than a network stall in the
// middle of one, shorter than the silence that ends a transfer on a
// network line.
constexpr auto openCommandBound = 5s;

class NetworkLine final : public ReadAheadLine {
public:
    NetworkLine(NetStream stream, std::string name, bool comPortControl)
        : stream_(stream), name_(std::move(name)), comPortControl_(comPortControl) {
        if (comPortControl_)
            sendAll(client_.greeting());
    }
    ~NetworkLine() override { closeNetStream(stream_); }
    NetworkLine(const NetworkLine&) = delete;
    NetworkLine& operator=(const NetworkLine&) = delete;

    // Raw TCP: the server's port has its own settings.  RFC 2217: the
    // settings go to the server, and its answers to speed and frame are
    // awaited and checked.
    void configure(std::uint16_t divisor, std::uint8_t lineControl) override {
        if (!comPortControl_) {
            noteHostEvent(name_ + ": raw TCP, the server's own speed and frame (the program set " +
                          frameText(comPortSettingsFor(divisor, lineControl).bitsPerSecond, lineControl) + ")");
            return;
        }
        const auto deadline = SteadyClock::now() + serverAnswerBound;
        const bool decided = waitUntil(&NetworkLine::optionsDecided, deadline);
        if (client_.comPortRefused())
            fail("the server refuses COM port control (RFC 2217); a raw TCP port is named socket://");
        if (!decided && !comPortDecided())
            fail(
                "the server did not agree to COM port control (RFC 2217) within 2 s; "
                "a raw TCP port is named socket://");
        checkBinary(decided);
        const ComPortSettings settings = comPortSettingsFor(divisor, lineControl);
        sendAll(client_.setLine(settings));
        if (!waitUntil(&NetworkLine::settingsAnswered, deadline))
            fail("the server did not answer " + client_.unanswered() + " within 2 s (asked for " +
                 frameText(settings.bitsPerSecond, lineControl) + ")");
        if (!client_.mismatch().empty())
            fail(client_.mismatch() + " (asked for " + frameText(settings.bitsPerSecond, lineControl) + ")");
        noteHostEvent(name_ + ": the server set the line to " + frameText(settings.bitsPerSecond, lineControl));
    }

    void send(std::uint8_t byte) override {
        if (!comPortControl_) {
            sendAll(std::string(1, static_cast<char>(byte)));
            return;
        }
        std::string out;
        telnet::appendData(out, byte);
        sendAll(out);
    }

    // The port seam paces empty status reads, sleeping on wakeHandle.
    void waitBriefly() override {}

    bool crossesNetwork() const override { return true; }

    WaitHandle wakeHandle() const override { return stream_.waitHandle; }

    void woke(unsigned seen) override {
        if (seen & (readableEvent | hungUpEvent))
            readHint_ = true;  // a hang-up shows as the receive that follows
        else
            nextRead_ = SteadyClock::now() + readInterval;  // the sleep showed the line empty
    }

private:
    // Reads until the connection would block; the data bytes go to
    // received_, Telnet answers back to the server at once.
    void readFromLine() override {
        readHint_ = false;
        std::array<char, 1024> chunk;
        for (;;) {
            // Each byte read gives one data byte at most.
            const std::size_t room = receiveQueueBound - std::min(received_.size(), receiveQueueBound);
            if (room == 0) {
                readHint_ = true;  // more may wait: read again once the program took some
                return;
            }
            const NetTransfer got = receiveFromNetStream(stream_, chunk.data(), std::min(room, chunk.size()));
            if (got.count == 0) {
                if (got.wouldBlock)
                    return;
                lost(got.error);
            }
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
            if (!comPortControl_) {
                for (std::size_t i = 0; i < got.count; ++i)
                    received_.push_back({bytes[i], 0});
                continue;
            }
            std::string reply;
            client_.take(bytes, got.count, received_, reply);
            if (!client_.protocolFault().empty())
                fail("the server sent " + client_.protocolFault());
            if (!reply.empty())
                sendAll(reply);
            if (binaryKept_)
                checkBinary(true);
            if (!client_.midCommand())
                openSince_.reset();
            else if (!openSince_)
                openSince_ = SteadyClock::now();
        }
    }

    // Without BINARY both ways a server may turn the program's bare CR into
    // CR NUL and hold back kfetch's own: refused, as at the start, so also
    // when the server ends it later.
    void checkBinary(bool decided) {
        if (client_.binaryRefused())
            fail(
                "the server refuses binary transmission (Telnet BINARY) both ways; "
                "without it the program's bytes do not pass as they are");
        if (!decided || !client_.binaryAgreed())
            fail("the server did not agree to binary transmission (Telnet BINARY) both ways within 2 s");
        binaryKept_ = true;
    }

    void nothingYet(SteadyClock::time_point now) override { checkOpenCommand(now); }
    void nothingAfterRead() override { checkOpenCommand(SteadyClock::now()); }

    void checkOpenCommand(SteadyClock::time_point now) {
        if (openSince_ && now - *openSince_ >= openCommandBound)
            fail(
                "the server sent a Telnet command or subnegotiation that did not end within 5 s "
                "(an undoubled 0xFF or a lost IAC SE)");
    }

    bool comPortDecided() const { return client_.comPortAgreed() || client_.comPortRefused(); }
    bool binaryDecided() const { return client_.binaryAgreed() || client_.binaryRefused(); }
    bool optionsDecided() const { return comPortDecided() && binaryDecided(); }
    bool settingsAnswered() const { return client_.settingsConfirmed() || !client_.mismatch().empty(); }

    // Reads and waits until `done` holds or the deadline passes.
    bool waitUntil(bool (NetworkLine::*done)() const, SteadyClock::time_point deadline) {
        for (;;) {
            readFromLine();
            if ((this->*done)())
                return true;
            const auto now = SteadyClock::now();
            if (now >= deadline)
                return false;
            Watch watch{stream_.waitHandle, readableEvent, 0};
            waitForEvents(&watch, 1, deadline - now);
        }
    }

    void sendAll(const std::string& bytes) {
        const auto deadline = SteadyClock::now() + sendBound;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const NetTransfer sent = sendOnNetStream(stream_, bytes.data() + done, bytes.size() - done);
            if (sent.count > 0) {
                done += sent.count;
                continue;
            }
            if (!sent.wouldBlock)
                lost(sent.error);
            const auto now = SteadyClock::now();
            if (now >= deadline)
                fail("the server has taken no data for 5 s");
            Watch watch{stream_.waitHandle, writableEvent, 0};
            waitForEvents(&watch, 1, std::min<SteadyClock::duration>(deadline - now, 100ms));
        }
    }

    [[noreturn]] void lost(int error) {
        fail(error == 0 ? std::string("the server closed the connection")
                        : "the connection to the server was lost: " + netErrorText(error));
    }

    [[noreturn]] void fail(const std::string& what) { deviceFailure(name_ + ": " + what, lineFailure); }

    NetStream stream_;
    std::string name_;
    bool comPortControl_;
    ComPortClient client_{};
    bool binaryKept_ = false;  // BINARY was agreed: from here on the server must keep it
    std::optional<SteadyClock::time_point> openSince_;
};

}  // namespace

bool isNetworkLineName(std::string_view name) {
    return name.starts_with(rfc2217Scheme) || name.starts_with(socketScheme);
}

bool keepsServerSettings(std::string_view name) { return name.starts_with(socketScheme); }

std::unique_ptr<SerialHost> openNetworkLine(const std::string& name) {
    const bool comPortControl = name.starts_with(rfc2217Scheme);
    const std::string_view rest =
        std::string_view(name).substr(comPortControl ? rfc2217Scheme.size() : socketScheme.size());
    std::string reason;
    const std::optional<NetAddress> address = parseNetAddress(rest, PortZero::refused, reason);
    if (!address)
        deviceFailure(name + ": " + reason, lineFailure);
    NetStream stream = connectNetStream(*address, name, lineFailure);
    return std::make_unique<NetworkLine>(stream, name, comPortControl);
}

}  // namespace platform
