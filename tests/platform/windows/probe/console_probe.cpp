// A Windows program, run under wine in a terminal by run-console-probe:
// shows a screen through the console display (box glyphs, colours, a
// blinking cell, the cursor), then prints the PC key of each key pressed
// as "key CH SCAN" until Esc, and closes the display.  Where standard output
// is not a console: the same as plain lines, and keys until input ends.
// Last, two tones through the speaker, timed: the program's delays keep
// their time ("tones N ms"), and the speaker's end does not hang.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/process/process.h"
#include "platform/screen/text_screen.h"
#include "platform/windows/windows_devices.h"

namespace platform {
void deviceFailure(std::string_view message, int code) {
    std::fprintf(stderr, "kfetch: %.*s\n", static_cast<int>(message.size()), message.data());
    std::exit(code);
}
void endIfTerminationRequested() {}
int Clock::waitForEvents(Watch*, std::size_t, std::chrono::nanoseconds) { return 0; }
}  // namespace platform

int main() {
    using namespace platform;
    auto display = openConsoleDisplay();
    const bool plain = !display;
    if (plain)
        display = makeWindowsPlainDisplay();
    auto keyboard = makeConsoleKeyboard();
    TextScreen screen;
    screen.attr = 0x1F;
    screenWriteText(screen, "\xC9\xCD\xCD\xBB Probe \x01 \x84");
    screenSetWindow(screen, 1, 3, 80, 25);
    screen.attr = 0x8C;
    screenWriteText(screen, "BLINK");
    screen.attr = 0x0A;
    screenWriteText(screen, " green");
    screenSetWindow(screen, 1, 5, 80, 25);
    screen.attr = 0x07;
    display->show(screen);
    std::string keys;
    for (int row = 5; row < 25; ++row) {
        while (!keyboard->awaitKey(std::chrono::milliseconds(100)))
            if (keyboard->inputEnded())
                break;
        if (keyboard->inputEnded()) {
            display->text("input ended");
            break;
        }
        const Key key = keyboard->takeKey();
        const std::string line = "key " + std::to_string(key.ch) + " " + std::to_string(key.scan);
        screenWriteText(screen, line);
        display->text(line);
        screenLineBreak(screen);
        display->lineBreak();
        display->show(screen);
        if (key.ch == 0x1B)
            break;
    }
    display->close(screen);
    std::printf("closed\n");
    const auto start = std::chrono::steady_clock::now();
    {
        auto speaker = makeBeepSpeaker();
        for (unsigned hz : {880u, 440u}) {
            speaker->startTone(hz);
            Sleep(100);
            speaker->stopTone();
        }
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("tones %lld ms\n", static_cast<long long>(took.count()));
    return 0;
}
