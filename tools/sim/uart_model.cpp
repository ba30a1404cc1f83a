/*
 * Turns port accesses into traffic with the controller. A data write hands the byte to the
 * controller and queues its answer on the line; data and status reads move at most one due byte
 * from that queue into the receive register. Nothing moves between calls, so the caller's clock
 * values and polling drive delivery.
 */
#include "sim/uart_model.h"

namespace sim {

namespace {

constexpr std::uint8_t dlab = 0x80;

void updateLineSpeed(Uart& u)
{
    u.line.byteTimeNs = u.fastPace ? 0 : byteTimeNs(uartBitsPerSecond(u));
}

// Moves the next byte into the receive register when it is due.
void offerNextByte(Uart& u, std::int64_t nowNs)
{
    if (u.dataReady || u.line.bytes.empty())
        return;
    const PendingByte& next = u.line.bytes.front();
    if (next.dueNs > nowNs)
        return;
    if (u.offerOnRead != 0 && u.statusReadsSinceTake < u.offerOnRead)
        return;
    u.rbr = next.value;
    // The bits arrive with their byte but stay until a status read, even if the byte is taken
    // first.
    u.errorBits |= next.errorBits;
    u.dataReady = true;
    u.line.bytes.pop_front();
}

}  // namespace

Uart makeUart(const MachineConfig& machine, bool fastPace, unsigned offerOnRead)
{
    Uart u;
    u.fastPace = fastPace;
    u.offerOnRead = offerOnRead;
    u.controller = makeController(machine);
    updateLineSpeed(u);
    return u;
}

unsigned uartBitsPerSecond(const Uart& u)
{
    // The initial latch bytes 0x0C and 0x00 give 12, and 115200 / 12 is 9600.
    unsigned divisor = unsigned{u.dll} | (unsigned{u.dlm} << 8);
    return 115200u / (divisor == 0 ? 1u : divisor);
}

void uartReceiveFromMachine(Uart& u, std::span<const OutByte> bytes, std::int64_t nowNs)
{
    queueBytes(u.line, bytes, nowNs);
}

bool uartProgramTaken(const Uart& u)
{
    // Checks the register as well as the queue, since a byte leaves the queue before the PC has
    // read it.
    return u.controller.phase == ControllerPhase::programSent && u.line.bytes.empty() &&
           !u.dataReady;
}

std::uint8_t uartRead(Uart& u, unsigned offset, std::int64_t nowNs)
{
    bool latch = (u.lcr & dlab) != 0;
    switch (offset) {
    case 0: {
        if (latch)
            return u.dll;
        offerNextByte(u, nowNs);
        if (u.dataReady) {
            u.dataReady = false;
            u.statusReadsSinceTake = 0;
        }
        return u.rbr;
    }
    case 1:
        return latch ? u.dlm : u.ier;
    case 2:
        return 0x01;
    case 3:
        return u.lcr;
    case 4:
        return u.mcr;
    case 5: {
        // Counted before the offer, so with offerOnRead 1 the first status read after a take can
        // already show a due byte.
        ++u.statusReadsSinceTake;
        offerNextByte(u, nowNs);
        std::uint8_t status = lsrIdle | u.errorBits | (u.dataReady ? lsrDataReady : 0);
        u.errorBits = 0;
        return status;
    }
    case 6:
        return 0xB0;
    case 7:
        return u.scr;
    default:
        return 0xFF;
    }
}

void uartWrite(Uart& u, unsigned offset, std::uint8_t value, std::int64_t nowNs)
{
    bool latch = (u.lcr & dlab) != 0;
    switch (offset) {
    case 0:
        if (latch) {
            u.dll = value;
        } else {
            std::vector<OutByte> reply = controllerReceive(u.controller, value);
            uartReceiveFromMachine(u, reply, nowNs);
        }
        break;
    case 1:
        if (latch)
            u.dlm = value;
        else
            u.ier = value;
        break;
    case 3:
        u.lcr = value;
        // The byte time is recomputed only once DLAB is clear, so a divisor with one of its two
        // bytes written never sets the pace.
        if ((value & dlab) == 0)
            updateLineSpeed(u);
        break;
    case 4:
        u.mcr = value;
        break;
    case 7:
        u.scr = value;
        break;
    default:
        break;
    }
}

}  // namespace sim
