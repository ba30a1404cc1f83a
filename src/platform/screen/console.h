// The PC console: text window, colours, text output, keys, tones, delay and
// the video BIOS cursor services.  Text is code page 437 bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/screen/text_screen.h"

namespace platform {

void setWindow(int left, int top, int right, int bottom);
void clearWindow();
void setTextColor(int colour);  // 16 or more: low four bits, blink on
void setTextBackground(int colour);
void writeText(std::string_view text);
void writeLine(std::string_view text = {});

bool keyPressed();       // does not consume the key
std::uint8_t readKey();  // 0 then the scan code for keys without a character

void startTone(unsigned hz);
void stopTone();
void delayMs(std::uint16_t ms);

// Until this is called Ctrl-C ends the program; after it Ctrl-C is the key 3.
void disableBreakKey();
bool breakKeyEnabled();

// Video BIOS interrupt 0x10: function 0x03 (read shape, page 0) and 0x01 (set shape).
std::uint16_t biosReadCursorShape();
void biosSetCursorShape(std::uint16_t shape);

const TextScreen& screen();

// Shows the current screen on the terminal if it changed since it was last shown.
void presentScreen();

// The rows that tell of bytes after a transfer's silence
// (platform/watch/late_bytes.h), when there is something to tell.
void showLateBytesRows();

// Start values, used when devices are installed.
void resetConsole();

}  // namespace platform
