/*
 * Bundles the window, colour, tone, cursor and keyboard calls into the combinations the program
 * uses. hideCursor and restoreCursor share savedCursorShape, so restoreCursor needs an earlier
 * hideCursor that found a visible cursor; without one it sets shape 0.
 */
#include "console/screen_routines.h"

#include "platform/screen/console.h"

namespace kfetch {

namespace {
std::uint16_t savedCursorShape = 0;

void tone(unsigned hz, std::uint16_t ms) {
    platform::startTone(hz);
    platform::delayMs(ms);
    platform::stopTone();
}
}  // namespace

void openWorkWindow() {
    platform::setWindow(2, 2, 79, 23);
    platform::setTextBackground(0);
    platform::setTextColor(7);
    platform::clearWindow();
}

void openFullScreen() {
    platform::setWindow(1, 1, 80, 25);
    platform::setTextBackground(0);
    platform::setTextColor(7);
    platform::clearWindow();
}

void soundAlarm() {
    // The last tone is 400 Hz; hz then becomes 200 and the loop ends, so the unsigned counter
    // never wraps below zero.
    for (unsigned hz = 2000; hz >= 400; hz -= 200)
        tone(hz, 20);
}

void soundCompletion() {
    for (unsigned hz = 1000; hz <= 1600; hz += 200)
        tone(hz, 100);
}

std::uint16_t getCursorShape() { return platform::biosReadCursorShape(); }

void setCursorShape(std::uint16_t shape) { platform::biosSetCursorShape(shape); }

void hideCursor() {
    if (getCursorShape() != hiddenCursorShape) {
        savedCursorShape = getCursorShape();
        setCursorShape(hiddenCursorShape);
    }
}

void restoreCursor() { setCursorShape(savedCursorShape); }

void waitForKey() {
    while (!platform::keyPressed()) {
    }
}

void emptyKeyboard() {
    while (platform::keyPressed())
        platform::readKey();
}

}  // namespace kfetch
