#include "platform/windows/console_keys.h"

#include <array>

#include "platform/screen/cp437.h"
#include "platform/screen/key_decoder.h"

namespace platform {

namespace {

struct VirtualKey {
    std::uint16_t code;
    Key key;
};

constexpr Key scanKey(std::uint8_t scan) { return Key{0, scan}; }
constexpr Key charKey(std::uint8_t ch) { return Key{ch, 0}; }

// Keys told by their virtual key alone, whatever character comes with them.
constexpr std::array<VirtualKey, 26> keysByVirtualKey{{
    {0x03, charKey(3)},     // Ctrl-Break
    {0x08, charKey(8)},     // Backspace
    {0x0D, charKey(13)},    // Enter
    {0x1B, charKey(0x1B)},  // Esc
    {0x21, scanKey(scan::pageUp)},
    {0x22, scanKey(scan::pageDown)},
    {0x23, scanKey(scan::end)},
    {0x24, scanKey(scan::home)},
    {0x25, scanKey(scan::left)},
    {0x26, scanKey(scan::up)},
    {0x27, scanKey(scan::right)},
    {0x28, scanKey(scan::down)},
    {0x2D, scanKey(scan::insert)},
    {0x2E, scanKey(scan::del)},
    {0x70, scanKey(scan::f1)},
    {0x71, scanKey(scan::f1 + 1)},
    {0x72, scanKey(scan::f1 + 2)},
    {0x73, scanKey(scan::f1 + 3)},
    {0x74, scanKey(scan::f1 + 4)},
    {0x75, scanKey(scan::f1 + 5)},
    {0x76, scanKey(scan::f1 + 6)},
    {0x77, scanKey(scan::f1 + 7)},
    {0x78, scanKey(scan::f1 + 8)},
    {0x79, scanKey(scan::f10)},
    {0x7A, scanKey(scan::f11)},
    {0x7B, scanKey(scan::f12)},
}};

constexpr std::uint16_t virtualKeyTab = 0x09;
constexpr std::uint16_t virtualKeyTwo = 0x32;  // the key of '@' on US layouts

std::optional<Key> byVirtualKey(std::uint16_t code) {
    for (const VirtualKey& k : keysByVirtualKey)
        if (k.code == code)
            return k.key;
    return std::nullopt;
}

}  // namespace

std::optional<Key> pcKey(const ConsoleKeyEvent& event) {
    if (!event.keyDown)
        return std::nullopt;
    const bool ctrl = (event.controlKeys & (leftCtrlPressed | rightCtrlPressed)) != 0;
    const bool alt = (event.controlKeys & (leftAltPressed | rightAltPressed)) != 0;
    if (auto key = byVirtualKey(event.virtualKey))
        return key;
    if (event.virtualKey == virtualKeyTab)
        return (event.controlKeys & shiftPressed) ? scanKey(scan::shiftTab) : charKey(9);
    // Ctrl with a letter: its control code, also where the console gives no
    // character.  Ctrl and Alt together are AltGr, which types characters.
    if (ctrl && !alt) {
        if (event.virtualKey >= 'A' && event.virtualKey <= 'Z')
            return charKey(static_cast<std::uint8_t>(event.virtualKey - 'A' + 1));
        if (event.virtualKey == virtualKeyTwo)
            return scanKey(scan::ctrlAt);
    }
    if (event.ch == 0)
        return std::nullopt;  // a modifier, a dead key or a key the PC has no code for
    if (event.ch < 0x80)
        return charKey(static_cast<std::uint8_t>(event.ch));
    if (auto byte = cp437FromUnicode(event.ch))
        return charKey(*byte);
    return std::nullopt;
}

}  // namespace platform
