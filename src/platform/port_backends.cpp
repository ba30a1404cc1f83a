/*
 * Turns environment variables into a port backend. portSettingsFromEnvironment gathers
 * KFETCH_PORTS and the device paths into a PortSettings, and makePortBackend builds the backend
 * that its mode names. A KFETCH_PORTS value that cannot be used ends in deviceFailure before any
 * backend is made.
 */
#include "platform/port_backends.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/bus_ports.h"
#include "platform/host_devices.h"
#include "platform/process.h"

namespace platform {

namespace {

constexpr int kBadSetting = badSettingError;
constexpr std::string_view kBusPrefix = "bus:";
constexpr std::string_view kTcpPrefix = "tcp:";

// An empty variable counts as unset, so KFETCH_PORTS= keeps the default mode.
const char* setting(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value && *value ? value : nullptr;
}

}  // namespace

PortSettings portSettingsFromEnvironment() {
    PortSettings settings;
    if (const char* ports = setting("KFETCH_PORTS")) {
        const std::string_view value = ports;
        if (value == "host") {
            settings.mode = PortSettings::Mode::host;
        } else if (value == "direct") {
            settings.mode = PortSettings::Mode::direct;
        } else if (value.starts_with(kBusPrefix) && value.size() > kBusPrefix.size()) {
            // A bare "bus:" names nothing to connect to; the size test sends it to the error
            // below.
            settings.mode = PortSettings::Mode::bus;
            settings.busPath = std::string(value.substr(kBusPrefix.size()));
            // busPath keeps the tcp: part: bus:tcp:box:4000 leaves tcp:box:4000 here, and only
            // box:4000 goes to the parser.
            if (settings.busPath.starts_with(kTcpPrefix)) {
                std::string reason;
                const std::optional<NetAddress> address =
                    parseNetAddress(std::string_view(settings.busPath).substr(kTcpPrefix.size()), PortZero::refused,
                                    reason);
                if (!address)
                    deviceFailure("kfetch: KFETCH_PORTS=" + std::string(value) + ": not bus:tcp:HOST:PORT (" +
                                      reason + ")",
                                  kBadSetting);
                // Reached only with an address, since deviceFailure does not return.
                settings.busAddress = *address;
            }
        } else {
            deviceFailure("kfetch: KFETCH_PORTS=" + std::string(value) +
                              ": not one of host, direct, bus:PATH, bus:tcp:HOST:PORT",
                          kBadSetting);
        }
    }
    // The arrays count from 0 and the names from 1: KFETCH_COM1 fills com[0]. These are read in
    // every mode, but only the host backend is given them.
    for (std::size_t i = 0; i < settings.devices.com.size(); ++i)
        if (const char* path = setting("KFETCH_COM" + std::to_string(i + 1)))
            settings.devices.com[i] = path;
    for (std::size_t i = 0; i < settings.devices.lpt.size(); ++i)
        if (const char* path = setting("KFETCH_LPT" + std::to_string(i + 1)))
            settings.devices.lpt[i] = path;
    return settings;
}

std::unique_ptr<PortBackend> makePortBackend(const PortSettings& settings) {
    switch (settings.mode) {
    case PortSettings::Mode::direct:
        return makeDirectPortBackend();
    case PortSettings::Mode::bus:
        // The address is tested first: with tcp: settings busPath is filled too, and would be
        // taken for a socket path.
        if (settings.busAddress)
            return makeTcpBusPorts(*settings.busAddress);
        return makeBusPorts(settings.busPath);
    case PortSettings::Mode::host:
        break;
    }
    return makeHostPorts(settings.devices);
}

std::unique_ptr<PortBackend> makePortBackendFromEnvironment() {
    return makePortBackend(portSettingsFromEnvironment());
}

}  // namespace platform
