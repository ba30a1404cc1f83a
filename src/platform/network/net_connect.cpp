// The connect policy both hosts share: the replaceable resolver, asked in a
// thread of its own so that the look-up counts within netConnectBound and a
// termination request ends the wait for it at once; then each address it
// gives in turn, each with its share of the time left, and the failure lines.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/host/host_net.h"
#include "platform/host/host_wait.h"
#include "platform/end/run_end.h"
#include "platform/network/net_connect.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

NetResolver replacedResolver = nullptr;

// A look-up under way, shared with its thread: a resolver that does not
// answer (a name server that is gone) keeps its thread, never the run.
struct Lookup {
    std::mutex mutex;
    bool done = false;
    NetResolution resolution;
};

// The resolver's answer, or none when it has not come by `deadline`.  The
// wait is a host wait: a termination request ends the run from it.
std::optional<NetResolution> resolveBy(const std::string& host, SteadyClock::time_point deadline) {
    auto lookup = std::make_shared<Lookup>();
    const NetResolver resolver = replacedResolver;  // read here: tests put the host's back meanwhile
    std::thread([lookup, host, resolver] {
        NetResolution found = resolver ? resolver(host) : resolveWithHost(host);
        {
            const std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->resolution = std::move(found);
            lookup->done = true;
        }
        wakeHostWaits();
    }).detach();
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(lookup->mutex);
            if (lookup->done)
                return std::move(lookup->resolution);
        }
        const auto now = SteadyClock::now();
        if (now >= deadline)
            return std::nullopt;
        // Woken by the thread when it is done; the bound only guards a wake lost to another wait.
        waitForEvents(nullptr, 0, std::min<SteadyClock::duration>(deadline - now, 20ms));
    }
}

// Until a connection under way is made or fails (its outcome), or
// `deadline` passes (none); a wait woken for other reasons goes on.
std::optional<int> awaitConnection(const NetStream& stream, SteadyClock::time_point deadline) {
    for (;;) {
        const auto left = deadline - SteadyClock::now();
        if (left <= std::chrono::nanoseconds::zero())
            return std::nullopt;
        Watch w{stream.waitHandle, writableEvent, 0};
        if (waitForEvents(&w, 1, left) <= 0)
            continue;
        if (const std::optional<int> outcome = netConnectOutcome(stream))
            return outcome;
    }
}

}  // namespace

NetStream connectToAddress(const std::string& numeric, std::uint16_t port, SteadyClock::time_point deadline,
                           std::string& reason) {
    NetConnecting attempt = startNetConnect(numeric, port, reason);
    if (!isOpen(attempt.stream) && attempt.error == 0)
        return {};  // the host said why
    std::optional<int> error = attempt.error;
    if (attempt.pending)
        error = awaitConnection(attempt.stream, deadline);
    if (error && *error == 0)
        error = finishNetConnect(attempt.stream);
    if (!error || *error != 0) {
        closeNetStream(attempt.stream);
        reason = !error || netTimedOut(*error) ? "no answer within " + std::to_string(netConnectBound.count()) + " s"
                                               : netErrorText(*error);
        return {};
    }
    return attempt.stream;
}

void replaceNetResolver(NetResolver resolver) { replacedResolver = resolver; }

NetResolution resolveNetHost(const std::string& host) {
    return replacedResolver ? replacedResolver(host) : resolveWithHost(host);
}

NetStream connectNetStream(const NetAddress& address, std::string_view what, int failureStatus) {
    const std::string prefix = std::string(what) + ": ";
    const auto deadline = SteadyClock::now() + netConnectBound;
    const std::optional<NetResolution> resolution = resolveBy(address.host, deadline);
    if (!resolution)
        deviceFailure(prefix + "cannot find the host " + address.host + ": no answer within " +
                          std::to_string(netConnectBound.count()) + " s",
                      failureStatus);
    if (resolution->addresses.empty())
        deviceFailure(prefix + "cannot find the host " + address.host + ": " + resolution->reason, failureStatus);
    // Each address gets an equal share of the time left, so that one that
    // drops the attempt silently (an IPv6 route that goes nowhere) leaves
    // time for the next; one that fails at once leaves its share to the rest.
    std::string reason;
    const std::size_t count = resolution->addresses.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto now = SteadyClock::now();
        if (now >= deadline)
            break;
        const auto share = (deadline - now) / static_cast<int>(count - i);
        if (const NetStream stream = connectToAddress(resolution->addresses[i], address.port, now + share, reason);
            isOpen(stream))
            return stream;
    }
    deviceFailure(prefix + "cannot connect: " + reason, failureStatus);
}

}  // namespace platform
