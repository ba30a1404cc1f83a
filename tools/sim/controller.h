// The knitting machine's controller as seen on its serial line: it waits for
// the wake-up (three 0x01 bytes), answers "*", waits for the request
// ("W", "-", CR), sends its program and then stays silent.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/line_queue.h"

namespace sim {

// How the machine behaves; the same for every line it serves.
struct MachineConfig {
    std::vector<std::uint8_t> program;
    unsigned noiseBeforeStar = 0;     // bytes of noise (any value but '*') before "*"
    unsigned starDelayMs = 0;         // pause right before "*"
    bool silent = false;              // never answers anything
    unsigned noiseBeforeProgram = 0;  // bytes of value 31 and above before the program
    unsigned gapEvery = 0;            // a pause after every gapEvery program bytes
    unsigned gapMs = 0;
    unsigned gapReads = 0;        // on the bus: and no shorter than this many empty status reads
    unsigned lineErrorBytes = 0;  // the first n program bytes carry an error flag
};

enum class ControllerPhase {
    waitingForWakeUp,
    waitingForRequest,  // "*" has been sent
    programSent,        // the program is on its way; nothing more is sent
};

struct Controller {
    const MachineConfig* machine = nullptr;  // must outlive the controller; may be null
    bool silent = false;                     // never answers, never moves on
    ControllerPhase phase = ControllerPhase::waitingForWakeUp;
    unsigned wakeBytes = 0;       // consecutive 0x01 bytes seen
    unsigned requestMatched = 0;  // bytes of "W-\r" matched so far
};

// Which answer a byte from the PC calls for.
enum class ControllerAnswer { none, ready, program };

inline constexpr std::uint8_t wakeByte = 0x01;
inline constexpr std::uint8_t readyByte = 0x2A;
inline constexpr std::uint8_t requestBytes[3] = {0x57, 0x2D, 0x0D};

Controller makeController(const MachineConfig& machine);

// One byte from the PC: moves the controller on and says which answer is due
// (often none).  Three more 0x01 bytes while the request is awaited call for
// "*" again.  Needs no machine: a test can script the answers' bytes itself.
ControllerAnswer controllerTake(Controller& controller, std::uint8_t byte);

// The same, with the bytes of the answer as the controller's machine sends it.
std::vector<OutByte> controllerReceive(Controller& controller, std::uint8_t byte);

// The answer to the wake-up and the answer to the request, as sent.
std::vector<OutByte> readyReply(const MachineConfig& machine);
std::vector<OutByte> programReply(const MachineConfig& machine);

// Line-status error bits of the n-th (0-based) program byte with --line-errors:
// parity, framing, overrun in turn.
std::uint8_t lineErrorBitsFor(unsigned index);

}  // namespace sim
