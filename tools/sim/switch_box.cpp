/*
 * Keeps the box's state in a plain struct that changes only on register writes. A control write
 * compares the old strobe bit with the new one, and only an edge makes it act on the data byte
 * stored earlier, so the code must be written before the strobe moves. Status reads work out the
 * acknowledge level afresh from that state.
 */
#include "sim/switch_box.h"

namespace sim {

SwitchBox makeSwitchBox(BoxKind kind) {
    SwitchBox box;
    box.kind = kind;
    return box;
}

bool boxAckHigh(const SwitchBox& box) {
    switch (box.kind) {
    case BoxKind::absent: return true;
    case BoxKind::stuckLow: return false;
    // Until the first selection this kind behaves like a normal box.
    case BoxKind::noRelease:
        if (box.everSelected)
            return false;
        break;
    case BoxKind::normal: break;
    }
    bool strobe = (box.control & strobeBit) != 0;
    return !(strobe && box.selectedCode >= 0);
}

std::uint8_t boxRead(SwitchBox& box, unsigned offset) {
    switch (offset) {
    case 0: return box.data;
    case 1: return static_cast<std::uint8_t>(0x9F | (boxAckHigh(box) ? ackBit : 0));
    case 2: return box.control;
    default: return 0xFF;
    }
}

void boxWrite(SwitchBox& box, unsigned offset, std::uint8_t value) {
    if (offset == 0) {
        box.data = value;
        return;
    }
    if (offset != 2)
        return;
    bool wasAsserted = (box.control & strobeBit) != 0;
    bool asserted = (value & strobeBit) != 0;
    box.control = value;
    // A new box holds control 0x2D, strobe already asserted, so the first selection needs a
    // release before this edge can occur.
    if (asserted && !wasAsserted && box.data <= 7) {
        box.selectedCode = box.data;
        box.everSelected = true;
    } else if (!asserted && wasAsserted && box.data == idleCode) {
        box.selectedCode = -1;
    }
}

bool parseBoxKind(std::string_view text, BoxKind& kind) {
    if (text == "normal")
        kind = BoxKind::normal;
    else if (text == "absent")
        kind = BoxKind::absent;
    else if (text == "stuck-low")
        kind = BoxKind::stuckLow;
    else if (text == "no-release")
        kind = BoxKind::noRelease;
    else
        return false;
    return true;
}

}  // namespace sim
