// How a screen attribute looks on a curses terminal: the colour pair, the
// curses colours behind it and the video attributes.
#pragma once

#include <cstdint>

namespace platform {

enum class ColourMode {
    none,     // bold for bright text, reverse for a background that is not black
    eight,    // 8 colours, bold for bright text; pair 0 is grey on black
    sixteen,  // 16 colours, one pair per text and background colour
};

// What the terminal offers (COLORS, COLOR_PAIRS; 0 when it has no colours).
ColourMode colourModeFor(int colours, int pairs);

struct CellLook {
    short pair = 0;
    short foreground = 7;  // curses colour numbers
    short background = 0;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool operator==(const CellLook&) const = default;
};

CellLook cellLook(std::uint8_t attr, ColourMode mode);

// Whether a terminal of this TERM takes a title (xterm-like: xterm, rxvt,
// tmux, screen and their variants).
bool takesTitle(const char* term);

// Whether TERM describes a terminal with cursor addressing ("dumb" has none).
// Writes nothing to the terminal.
bool terminalHasCursorAddressing();

}  // namespace platform
