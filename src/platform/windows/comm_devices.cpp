// The `host` port backend's devices on Windows: COM1 to COM4 are the comm
// API's serial lines; Windows gives programs no access to printer-port
// registers, so the printer ports read as absent hardware; the processor's
// port instructions are not available to programs at all.
#include <string>

#include "platform/host/host_devices.h"
#include "platform/end/run_end.h"
#include "platform/windows/windows_devices.h"

namespace platform {

std::unique_ptr<PortBackend> makeDirectPortBackend() {
    deviceFailure(
        "KFETCH_PORTS=direct: Windows gives programs no port instructions "
        "(use host, the default, or bus:...)",
        badSettingError);
}

std::array<std::string, 4> defaultSerialDevices() { return {"COM1", "COM2", "COM3", "COM4"}; }

std::array<std::string, 3> defaultPrinterDevices() { return {"LPT1", "LPT2", "LPT3"}; }

std::unique_ptr<SerialHost> openSerialDevice(const std::string& path) { return openCommLine(path); }

PrinterOpening openPrinterDevice(const std::string&) {
    PrinterOpening result;
    result.absent = true;
    return result;
}

}  // namespace platform
