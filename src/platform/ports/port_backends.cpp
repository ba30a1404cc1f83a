/*
 * Turns environment variables into PortSettings and builds the backend they select. Bad
 * KFETCH_PORTS text ends the run while the settings are read, so makePortBackend has only the mode
 * to switch on. A bus is wrapped in an object that connects at the first port access and forwards
 * calls from then on; until that moment its receive queries report nothing to wait for.
 */
#include "platform/ports/port_backends.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/ports/bus_ports.h"
#include "platform/host/host_devices.h"
#include "platform/end/run_end.h"

namespace platform {

namespace {

constexpr int badSetting = badSettingError;
constexpr std::string_view busPrefix = "bus:";
constexpr std::string_view tcpPrefix = "tcp:";

// Returns null for an empty variable too, so the caller's default stays. The text belongs to the
// environment, so callers copy what they keep.
const char* setting(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value && *value ? value : nullptr;
}

// The bus, connected at the first port access as a network COM port is:
// a bus that cannot be reached ends the run in the program's hands, with
// the same lines as any other device that fails (the program's run-time
// error line, the line naming the bus), not before the program has started.
class BusOnFirstAccess final : public PortBackend {
public:
    explicit BusOnFirstAccess(PortSettings settings) : settings_(std::move(settings)) {}

    std::uint8_t in(std::uint16_t address) override { return bus().in(address); }
    void out(std::uint16_t address, std::uint8_t value) override { bus().out(address, value); }
    // The flag is set even when no bus was connected, so that a later access does not connect one.
    // A connected bus is kept and still gets the calls.
    void release() override {
        released_ = true;
        if (bus_)
            bus_->release();
    }
    // Asks bus_ directly instead of bus(), since a mere query must not make the connection.
    WaitHandle receiveHandle(std::uint16_t uartBase) override {
        return bus_ ? bus_->receiveHandle(uartBase) : noWaitHandle;
    }
    void receiveEvents(std::uint16_t uartBase, unsigned seen) override {
        if (bus_)
            bus_->receiveEvents(uartBase, seen);
    }
    bool receiveKept(std::uint16_t uartBase) override { return bus_ && bus_->receiveKept(uartBase); }
    bool receiveCrossesNetwork(std::uint16_t uartBase) override {
        return bus_ && bus_->receiveCrossesNetwork(uartBase);
    }
    StatusRun lineStatusRun(std::uint16_t address, unsigned reads) override {
        return bus().lineStatusRun(address, reads);
    }

private:
    // Connects on demand. If connecting fails, the run ends from inside the factory call and its
    // end sequence may access ports again; connecting_ is still true then, so those accesses get
    // absent_ instead of a second attempt.
    PortBackend& bus() {
        if (!bus_) {
            if (released_ || connecting_)
                return absent_;  // the end sequence after a failed connection finds no hardware
            connecting_ = true;
            bus_ = settings_.busAddress ? makeTcpBusPorts(*settings_.busAddress) : makeBusPorts(settings_.busPath);
            connecting_ = false;
        }
        return *bus_;
    }

    // What a bus that never came answers: nothing there.
    class Absent final : public PortBackend {
    public:
        std::uint8_t in(std::uint16_t) override { return 0xFF; }
        void out(std::uint16_t, std::uint8_t) override {}
    };

    PortSettings settings_;
    std::unique_ptr<PortBackend> bus_;
    Absent absent_;
    bool connecting_ = false;
    bool released_ = false;
};

}  // namespace

PortSettings portSettingsFromEnvironment() {
    PortSettings settings;
    if (const char* ports = setting("KFETCH_PORTS")) {
        const std::string_view value = ports;
        if (value == "host") {
            settings.mode = PortSettings::Mode::host;
        } else if (value == "direct") {
            settings.mode = PortSettings::Mode::direct;
        } else if (value.starts_with(busPrefix) && value.size() > busPrefix.size()) {
            settings.mode = PortSettings::Mode::bus;
            settings.busPath = std::string(value.substr(busPrefix.size()));
            // A path beginning with "tcp:" is taken as an address, never as a socket:
            // "bus:tcp:box:7000" leaves "tcp:box:7000" in busPath and hands "box:7000" to the
            // parser.
            if (settings.busPath.starts_with(tcpPrefix)) {
                std::string reason;
                const std::optional<NetAddress> address = parseNetAddress(
                    std::string_view(settings.busPath).substr(tcpPrefix.size()), PortZero::refused, reason);
                if (!address)
                    deviceFailure("KFETCH_PORTS=" + std::string(value) + ": not bus:tcp:HOST:PORT (" + reason + ")",
                                  badSetting);
                settings.busAddress = *address;
            }
        } else {
            deviceFailure(
                "KFETCH_PORTS=" + std::string(value) + ": not one of host, direct, bus:PATH, bus:tcp:HOST:PORT",
                badSetting);
        }
    }
    // Read whatever the mode is. Variables count from 1 and the array from 0, so KFETCH_COM1 sets
    // com[0].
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
    case PortSettings::Mode::direct: return makeDirectPortBackend();
    case PortSettings::Mode::bus: return std::make_unique<BusOnFirstAccess>(settings);
    // Leaves the switch so that the host backend is also the function's final return.
    case PortSettings::Mode::host: break;
    }
    return makeHostPorts(settings.devices);
}

std::unique_ptr<PortBackend> makePortBackendFromEnvironment() { return makePortBackend(portSettingsFromEnvironment()); }

}  // namespace platform
