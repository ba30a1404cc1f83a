// The host's serial and printer devices behind the `host` port backend
// (platform/ports/host_ports.h): implemented by each host.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/devices.h"
#include "platform/host/serial_host.h"

namespace platform {

// The `direct` port backend: the processor's own port instructions, where
// the host lets a program use them; ends the run with deviceFailure where
// it does not.
std::unique_ptr<PortBackend> makeDirectPortBackend();

// The host's names for COM1 to COM4 and LPT1 to LPT3 when no setting names others.
std::array<std::string, 4> defaultSerialDevices();
std::array<std::string, 3> defaultPrinterDevices();

// Opens the serial device for the run: raw, for this program alone, with
// parity, framing, overrun and break reported with the bytes.  Returns
// null when the device does not exist (the port is absent hardware); ends
// the run with deviceFailure when it exists but cannot be used (permission,
// held by another program, not a serial line).  Nothing of the previous
// settings is restored when it closes.  Its wakeHandle is the device
// itself; a sleep that saw it hang up or fail ends the run as its reads do.
std::unique_ptr<SerialHost> openSerialDevice(const std::string& path);

// A printer port's three registers on a host device, claimed for the run.
class PrinterHost {
public:
    virtual ~PrinterHost() = default;  // gives the claim back
    virtual std::uint8_t readData() = 0;
    virtual void writeData(std::uint8_t value) = 0;
    // The status register as a PC shows it (bit 6: acknowledge level).
    virtual std::uint8_t readStatus() = 0;
    virtual std::uint8_t readControl() const = 0;
    virtual void writeControl(std::uint8_t value) = 0;
};

struct PrinterOpening {
    std::unique_ptr<PrinterHost> device;  // opened and claimed
    bool absent = false;                  // no such device
    std::string failure;                  // otherwise: why it cannot be used,
    int code = 0;                         // and the matching run-time error number
};

// Opens and claims the port.  Never ends the run: the caller decides what
// a failure means.
PrinterOpening openPrinterDevice(const std::string& path);

}  // namespace platform
