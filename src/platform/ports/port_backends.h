// Which port backend stands behind readPort/writePort, chosen by settings:
//   KFETCH_PORTS       host (default) | direct | bus:PATH | bus:tcp:HOST:PORT
//   KFETCH_COM1..4     serial devices for the host backend (/dev/ttyS0..3)
//   KFETCH_LPT1..3     parallel port devices for the host backend (/dev/parport0..2)
// An empty setting counts as unset.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/host/devices.h"
#include "platform/ports/host_ports.h"
#include "platform/network/net_address.h"

namespace platform {

struct PortSettings {
    enum class Mode { host, direct, bus };
    Mode mode = Mode::host;
    std::string busPath;                   // for Mode::bus: what follows "bus:"
    std::optional<NetAddress> busAddress;  // for Mode::bus over TCP
    HostPortPaths devices;                 // for Mode::host
};

// Reads the settings; a KFETCH_PORTS value that is none of these ends
// the run with deviceFailure naming it.
PortSettings portSettingsFromEnvironment();

// Builds the backend.  The bus connects at the first port access, host
// devices are opened at their first use.
std::unique_ptr<PortBackend> makePortBackend(const PortSettings& settings);

std::unique_ptr<PortBackend> makePortBackendFromEnvironment();

}  // namespace platform
