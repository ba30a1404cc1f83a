// The switch box on a printer port, as the PC sees it through the port's
// three registers (offset from the base):
//   +0 data: the code written last (machine code 0..7, or 0x10 idle)
//   +1 status: bit 6 the acknowledge level; the other bits read 0x9F
//      (not busy, selected, no error)
//   +2 control: reads what was written last; bit 0 strobe (1 asserted),
//      bit 5 data direction.  Starts at 0x2D, strobe asserted and direction
//      input, so that a start-up reset is visible.
// A normal box latches a machine when the strobe is asserted with a code 0..7
// on the data lines and drops it when the strobe is released with 0x10 on
// them; the acknowledge line is low while the strobe is asserted on a
// latched machine, high otherwise.
#pragma once

#include <cstdint>
#include <string_view>

namespace sim {

enum class BoxKind {
    normal,
    absent,     // nothing on the port: acknowledge always high
    stuckLow,   // acknowledge always low
    noRelease,  // acknowledge stays low once a machine was selected
};

struct SwitchBox {
    BoxKind kind = BoxKind::normal;
    std::uint8_t data = 0x00;
    std::uint8_t control = 0x2D;
    int selectedCode = -1;  // latched machine code, -1 none
    bool everSelected = false;
};

inline constexpr std::uint8_t idleCode = 0x10;
inline constexpr std::uint8_t ackBit = 0x40;
inline constexpr std::uint8_t strobeBit = 0x01;

SwitchBox makeSwitchBox(BoxKind kind);

std::uint8_t boxRead(SwitchBox& box, unsigned offset);
void boxWrite(SwitchBox& box, unsigned offset, std::uint8_t value);

bool boxAckHigh(const SwitchBox& box);

// "normal", "absent", "stuck-low", "no-release"; false for any other text.
bool parseBoxKind(std::string_view text, BoxKind& kind);

}  // namespace sim
