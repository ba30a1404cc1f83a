// The connect policy both hosts share: the replaceable resolver, then each
// address it gives in turn within kNetConnectBound in all, and the failure
// lines.
#include <chrono>
#include <string>

#include "platform/host_net.h"
#include "platform/process.h"

namespace platform {

namespace {

NetResolver replacedResolver = nullptr;

}  // namespace

void replaceNetResolver(NetResolver resolver) { replacedResolver = resolver; }

NetResolution resolveNetHost(const std::string& host) {
    return replacedResolver ? replacedResolver(host) : resolveWithHost(host);
}

NetStream connectNetStream(const NetAddress& address, std::string_view what, int failureStatus) {
    const std::string prefix = "kfetch: " + std::string(what) + ": ";
    const NetResolution resolution = resolveNetHost(address.host);
    if (resolution.addresses.empty())
        deviceFailure(prefix + "cannot find the host " + address.host + ": " + resolution.reason, failureStatus);
    const auto deadline = std::chrono::steady_clock::now() + kNetConnectBound;
    std::string reason;
    for (const std::string& numeric : resolution.addresses) {
        if (const NetStream stream = connectToAddress(numeric, address.port, deadline, reason); isOpen(stream))
            return stream;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    deviceFailure(prefix + "cannot connect: " + reason, failureStatus);
}

}  // namespace platform
