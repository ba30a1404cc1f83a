/*
 * Decodes a port address to a slot, COM or LPT, and a register offset, then passes the access to
 * that slot's UART model or printer device. The device is opened on the way, at the first access
 * that needs it, and the slot's state remembers the outcome. An address outside the slots, or a
 * slot without a usable device, reads as nothingAnswers and drops writes. The receive queries look
 * only at serial slots already open and never open one themselves. After release no slot opens
 * again.
 */
#include "platform/ports/host_ports.h"

#include <cstdint>
#include <utility>

#include "platform/host/host_devices.h"
#include "platform/watch/line_watch.h"
#include "platform/network/network_line.h"
#include "platform/end/run_end.h"
#include "platform/uart/uart_model.h"
#include "platform/uart/io_map.h"

namespace platform {

namespace {

// The control register is the last of a printer port's three, so this is also the upper bound of
// the range printerAt accepts.
constexpr unsigned controlOffset = 2;

// Openings are tried from unopened only; absent and released are final.
enum class State { unopened, absent, open, released };

// A COM port setting names a host serial device or a network line.
std::unique_ptr<SerialHost> openComLine(const std::string& name) {
    return isNetworkLineName(name) ? openNetworkLine(name) : openSerialDevice(name);
}

// The UART model is built on *line, so line is declared first: members are destroyed in reverse
// order, which takes the model down before its line. Both are set whenever state is open.
struct SerialPort {
    std::string path;
    State state = State::unopened;
    std::unique_ptr<SerialHost> line;
    std::unique_ptr<UartModel> uart;
};

struct PrinterPort {
    std::string path;
    State state = State::unopened;
    bool resetFailed = false;  // could not be opened for a control register access
    std::unique_ptr<PrinterHost> device;
};

class HostPorts final : public PortBackend {
public:
    HostPorts(const HostPortPaths& paths, SerialOpener openLine) : openLine_(std::move(openLine)) {
        // An empty opener, the factory's default argument, is replaced here, so openSerial can
        // call openLine_ without a test.
        if (!openLine_)
            openLine_ = openComLine;
        for (std::size_t i = 0; i < serial_.size(); ++i)
            serial_[i].path = paths.com[i];
        for (std::size_t i = 0; i < printer_.size(); ++i)
            printer_[i].path = paths.lpt[i];
    }

    std::uint8_t in(std::uint16_t address) override {
        unsigned offset = 0;
        if (SerialPort* port = serialAt(address, offset)) {
            if (UartModel* uart = openSerial(*port))
                return uart->read(offset);
            return nothingAnswers;
        }
        if (PrinterPort* port = printerAt(address, offset)) {
            PrinterHost* device = openPrinter(*port, offset == controlOffset);
            if (!device)
                return nothingAnswers;
            // printerAt yields offsets 0 to 2 only, so the default case is the control register.
            switch (offset) {
            case 0: return device->readData();
            case 1: return device->readStatus();
            default: return device->readControl();
            }
        }
        return nothingAnswers;
    }

    void out(std::uint16_t address, std::uint8_t value) override {
        unsigned offset = 0;
        if (SerialPort* port = serialAt(address, offset)) {
            if (UartModel* uart = openSerial(*port))
                uart->write(offset, value);
            return;
        }
        if (PrinterPort* port = printerAt(address, offset)) {
            PrinterHost* device = openPrinter(*port, offset == controlOffset);
            if (!device)
                return;
            if (offset == 0)
                device->writeData(value);
            else if (offset == controlOffset)
                device->writeControl(value);
            // the status register takes no writes
        }
    }

    // One look answers the run on a line that keeps what arrives, while it
    // shows neither a byte nor an error.
    StatusRun lineStatusRun(std::uint16_t address, unsigned reads) override {
        // The read comes first because it opens the port if need be; only then can openedSerialAt
        // find it. Clearing the low three bits gives the base: 0x3FD becomes 0x3F8.
        const std::uint8_t status = in(address);
        SerialPort* port = openedSerialAt(static_cast<std::uint16_t>(address & ~7u));
        constexpr std::uint8_t byteOrError =
            lineDataReady | lineOverrun | lineParityError | lineFramingError | lineBreakReceived;
        // One read is claimed when repeating the status could hide something: a byte or error is
        // showing, or the line would lose bytes nobody looks for.
        if (!port || !port->line->keepsReceivedBytes() || (status & byteOrError) != 0)
            return {status, 1};
        return {status, reads};
    }

    WaitHandle receiveHandle(std::uint16_t uartBase) override {
        SerialPort* port = openedSerialAt(uartBase);
        return port ? port->line->wakeHandle() : noWaitHandle;
    }

    void receiveEvents(std::uint16_t uartBase, unsigned seen) override {
        if (SerialPort* port = openedSerialAt(uartBase))
            port->line->woke(seen);
    }

    bool receiveKept(std::uint16_t uartBase) override {
        SerialPort* port = openedSerialAt(uartBase);
        return port && port->line->keepsReceivedBytes();
    }

    bool receiveCrossesNetwork(std::uint16_t uartBase) override {
        SerialPort* port = openedSerialAt(uartBase);
        return port && port->line->crossesNetwork();
    }

    // The serial lines stay programmed as they are; the printer ports'
    // claims are given back.
    void release() override {
        // The model goes before the line it was built on. The released state then keeps a later
        // access from opening the device again.
        for (SerialPort& port : serial_) {
            port.uart.reset();
            port.line.reset();
            port.state = State::released;
        }
        for (PrinterPort& port : printer_) {
            port.device.reset();
            port.state = State::released;
        }
    }

private:
    // A UART takes eight addresses, so the upper bits select the slot and the low three the
    // register: 0x2FD is base 0x2F8, offset 5. On no match, offset is left as it was.
    SerialPort* serialAt(std::uint16_t address, unsigned& offset) {
        for (std::size_t i = 0; i < uartBaseAddresses.size(); ++i) {
            if ((address & ~7u) == uartBaseAddresses[i]) {
                offset = address & 7u;
                return &serial_[i];
            }
        }
        return nullptr;
    }

    SerialPort* openedSerialAt(std::uint16_t base) {
        unsigned offset = 0;
        SerialPort* port = serialAt(base, offset);
        return port && port->state == State::open ? port : nullptr;
    }

    // Compares ranges instead of masking, since a printer port has three registers and base 0x3BC
    // is no multiple of eight. With base 0x378, address 0x37A gives offset 2 and 0x37B matches
    // nothing.
    PrinterPort* printerAt(std::uint16_t address, unsigned& offset) {
        for (std::size_t i = 0; i < printerBaseAddresses.size(); ++i) {
            if (address >= printerBaseAddresses[i] && address <= printerBaseAddresses[i] + controlOffset) {
                offset = address - printerBaseAddresses[i];
                return &printer_[i];
            }
        }
        return nullptr;
    }

    // Returns the model of an open port, or null. The port must be an element of serial_, as its
    // index, and from that its COM number, comes from its position: the element at index 2 is
    // COM3. A null line from the opener means the device does not exist and settles the port as
    // absent.
    UartModel* openSerial(SerialPort& port) {
        if (port.state == State::unopened) {
            const int index = static_cast<int>(&port - serial_.data());
            const std::string name = "COM" + std::to_string(index + 1);
            port.line = openLine_(port.path);
            if (port.line) {
                port.uart = std::make_unique<UartModel>(*port.line);
                port.state = State::open;
                // The row shows the port as programmed; on a raw TCP line the
                // server's settings hold instead, and the row says so.
                notePortDevice(
                    index, keepsServerSettings(port.path) ? port.path + " (the server's speed and frame)" : port.path);
                noteHostEvent(name + " opened " + port.path);
            } else {
                port.state = State::absent;
                notePortDevice(index, port.path + " (absent)");
                noteHostEvent(name + ": " + port.path + " does not exist, the port is absent");
            }
        }
        return port.state == State::open ? port.uart.get() : nullptr;
    }

    // A control register access (the start-up reset) takes a port that
    // cannot be opened as absent; a data or status access, which only the
    // machine selector makes, ends the run instead.
    PrinterHost* openPrinter(PrinterPort& port, bool controlAccess) {
        if (port.state == State::open)
            return port.device.get();
        // A failed control access blocks only further control accesses. The state stays unopened,
        // so a data or status access still makes its own attempt and can report the failure.
        if (port.state != State::unopened || (controlAccess && port.resetFailed))
            return nullptr;
        const std::string name = "LPT" + std::to_string(&port - printer_.data() + 1);
        PrinterOpening opening = openPrinterDevice(port.path);
        if (opening.device) {
            port.device = std::move(opening.device);
            port.state = State::open;
            noteHostEvent(name + " opened " + port.path);
            return port.device.get();
        }
        // Tested before controlAccess: a device that does not exist is absent for every kind of
        // access and never ends the run.
        if (opening.absent) {
            port.state = State::absent;
            noteHostEvent(name + ": " + port.path + " does not exist, the port is absent");
            return nullptr;
        }
        if (controlAccess) {
            port.resetFailed = true;
            noteHostEvent(name + ": " + std::string(errorLinePrefix) + opening.failure +
                          "; taken as absent for the reset");
            return nullptr;
        }
        // No return follows because deviceFailure ends the run.
        deviceFailure(opening.failure, opening.code);
    }

    SerialOpener openLine_;
    // A slot's index ties together its base address, its path setting and its number in the notes.
    std::array<SerialPort, 4> serial_;
    std::array<PrinterPort, 3> printer_;
};

}  // namespace

std::unique_ptr<PortBackend> makeHostPorts(const HostPortPaths& paths, SerialOpener openLine) {
    return std::make_unique<HostPorts>(paths, std::move(openLine));
}

}  // namespace platform
