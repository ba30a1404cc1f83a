// The program's own screen set-ups, tone sequences and cursor routines.
#pragma once

#include <cstdint>

namespace kfetch {

void openWorkWindow();   // columns 2-79, rows 2-23, light grey on black, cleared
void openFullScreen();   // whole screen, light grey on black, cleared
void soundAlarm();       // nine falling tones, about 180 ms
void soundCompletion();  // four rising tones, about 400 ms

std::uint16_t getCursorShape();
void setCursorShape(std::uint16_t shape);
// Hiding an already hidden cursor keeps the shape saved first, so that
// restoreCursor brings back the shape from before the first hideCursor.
void hideCursor();
void restoreCursor();

inline constexpr std::uint16_t hiddenCursorShape = 0x2000;

// Waits until a key is waiting; the key stays in the keyboard buffer.
void waitForKey();
// Reads and drops every key that is waiting.
void emptyKeyboard();

}  // namespace kfetch
