// The `host` port backend: the PC's serial ports as UART models on host
// serial devices, its printer ports on the host's printer devices
// (platform/host/host_devices.h).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/devices.h"
#include "platform/host/host_devices.h"
#include "platform/uart/uart_model.h"

namespace platform {

// Devices of COM1 to COM4 (UARTs at 0x3F8, 0x2F8, 0x3E8, 0x2E8) and of
// LPT1 to LPT3 (printer ports at 0x378, 0x278, 0x3BC).
struct HostPortPaths {
    std::array<std::string, 4> com = defaultSerialDevices();
    std::array<std::string, 3> lpt = defaultPrinterDevices();
};

// Devices are opened on the first access that needs them, never before.
// A port whose device does not exist is absent hardware: reads give 0xFF,
// writes vanish.  A device that exists but cannot be used ends the run with
// deviceFailure when it is needed: a serial port at its first access, a
// printer port at the first access to its data or status register.  The
// control register accesses of the start-up reset take a printer port that
// cannot be opened as absent.
// A UART whose device is open offers the device as its receive descriptor,
// and says whether the device keeps the bytes it receives (receiveKept).
// A setting of the form rfc2217://HOST:PORT or socket://HOST:PORT is a
// network line (platform/network/network_line.h), connected at the first access.
// `openLine` stands for both (tests put lines of their own here).
using SerialOpener = std::function<std::unique_ptr<SerialHost>(const std::string& path)>;
std::unique_ptr<PortBackend> makeHostPorts(const HostPortPaths& paths, SerialOpener openLine = nullptr);

}  // namespace platform
