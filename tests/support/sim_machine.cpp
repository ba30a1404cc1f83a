#include "support/sim_machine.h"

namespace sim {

namespace {

constexpr std::uint8_t divisorLatchAccess = 0x80;
constexpr std::uint8_t transmitterIdle = 0x60;
constexpr std::uint8_t dataReadyBit = 0x01;
constexpr std::uint8_t strobeBit = 0x01;
constexpr std::uint8_t wakeByte = 0x01;
constexpr std::string_view request = "W-\r";

void send(Uart& uart, const std::vector<LineByte>& reply) {
    if (uart.incoming.empty() && !uart.dataReady)
        uart.readsSinceTaken = 0;
    uart.incoming.insert(uart.incoming.end(), reply.begin(), reply.end());
}

// A byte from the PC reaches the controller.
void controllerReceive(Machine& m, std::uint8_t byte) {
    Controller& c = m.controller;
    if (c.script.silent)
        return;
    if (c.phase == ControllerPhase::waitingForWakeUp) {
        c.wakeBytes = byte == wakeByte ? c.wakeBytes + 1 : 0;
        if (c.wakeBytes == 3) {
            c.phase = ControllerPhase::waitingForRequest;
            send(m.uart, c.script.wakeUpReply);
        }
    } else if (c.phase == ControllerPhase::waitingForRequest) {
        if (byte == static_cast<std::uint8_t>(request[c.requestMatched]))
            ++c.requestMatched;
        else
            c.requestMatched = byte == static_cast<std::uint8_t>(request[0]) ? 1 : 0;
        if (c.requestMatched == static_cast<int>(request.size())) {
            c.phase = ControllerPhase::replied;
            send(m.uart, c.script.requestReply);
        }
    }
}

std::uint8_t lineStatus(Uart& u) {
    if (++u.lineStatusReads > u.lineStatusReadLimit)
        throw LineStuck{};
    if (!u.dataReady && !u.incoming.empty() && ++u.readsSinceTaken >= u.incoming.front().statusReads) {
        u.dataReady = true;
        u.errorFlags = u.incoming.front().errorFlags;
    }
    const std::uint8_t status = transmitterIdle | (u.dataReady ? dataReadyBit : 0) | u.errorFlags;
    u.errorFlags = 0;
    return status;
}

std::uint8_t takeByte(Uart& u) {
    ++u.dataReads;
    if (u.dataReady) {
        u.received = u.incoming.front().value;
        u.incoming.pop_front();
        u.dataReady = false;
        u.readsSinceTaken = 0;
    }
    return u.received;
}

std::uint8_t uartRead(Uart& u, unsigned offset) {
    const bool latch = (u.lineControl & divisorLatchAccess) != 0;
    switch (offset) {
    case 0: return latch ? u.divisorLow : takeByte(u);
    case 1: return latch ? u.divisorHigh : 0x00;
    case 3: return u.lineControl;
    case 5: return lineStatus(u);
    default: return 0x00;
    }
}

void uartWrite(Machine& m, unsigned offset, std::uint8_t value) {
    Uart& u = m.uart;
    const bool latch = (u.lineControl & divisorLatchAccess) != 0;
    if (offset == 0 && latch) {
        u.divisorLow = value;
    } else if (offset == 0) {
        u.sent.push_back(value);
        controllerReceive(m, value);
    } else if (offset == 1 && latch) {
        u.divisorHigh = value;
    } else if (offset == 3) {
        u.lineControl = value;
    }
}

// The box reacts to the strobe and the code on the data lines.
void boxUpdate(SwitchBox& b) {
    const bool strobe = (b.control & strobeBit) != 0;
    if (strobe && b.data <= 7) {
        b.selected = true;
        b.selectedCode = b.data;
    } else if (!strobe && b.data == idleCode && b.kind != BoxKind::neverReleases) {
        b.selected = false;
        b.selectedCode = -1;
    }
}

std::uint8_t boxRead(SwitchBox& b, unsigned offset) {
    if (b.kind == BoxKind::absent)
        return 0xFF;
    switch (offset) {
    case 0: return b.data;
    case 1: return acknowledgeHigh(b) ? 0xDF : 0x9F;   // not busy, selected, no error
    default: return b.control;
    }
}

void boxWrite(SwitchBox& b, unsigned offset, std::uint8_t value) {
    if (offset == 0)
        b.data = value;
    else if (offset == 2)
        b.control = value;
    boxUpdate(b);
}

bool inRange(std::uint16_t address, std::uint16_t base, unsigned count) {
    return address >= base && address < base + count;
}

}  // namespace

std::vector<LineByte> lineBytes(std::string_view bytes) {
    std::vector<LineByte> result;
    result.reserve(bytes.size());
    for (char c : bytes)
        result.push_back({static_cast<std::uint8_t>(c)});
    return result;
}

bool acknowledgeHigh(const SwitchBox& box) {
    switch (box.kind) {
    case BoxKind::absent: return true;
    case BoxKind::stuckLow: return false;
    default: return !box.selected;
    }
}

std::uint8_t readRegister(Machine& m, std::uint16_t address) {
    if (inRange(address, m.uart.base, 8))
        return uartRead(m.uart, address - m.uart.base);
    if (inRange(address, m.box.base, 3))
        return boxRead(m.box, address - m.box.base);
    return 0xFF;
}

void writeRegister(Machine& m, std::uint16_t address, std::uint8_t value) {
    if (inRange(address, m.uart.base, 8))
        uartWrite(m, address - m.uart.base, value);
    else if (inRange(address, m.box.base, 3))
        boxWrite(m.box, address - m.box.base, value);
}

void plugIn(fake::FakePlatform& platform, Machine& machine) {
    platform.readDevice = [&machine](std::uint16_t address) { return readRegister(machine, address); };
    platform.writeDevice = [&machine](std::uint16_t address, std::uint8_t value) {
        writeRegister(machine, address, value);
    };
}

}  // namespace sim
