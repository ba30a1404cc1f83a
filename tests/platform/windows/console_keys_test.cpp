/*
 * Checks how pcKey turns a Windows console key event into the pair a PC program reads: a character
 * with scan 0, or character 0 with a scan number for keys such as F1 and the arrows. One table
 * holds the events with the expected keys, and one test runs through it, comparing both sides as
 * text.
 */
#include "platform/windows/console_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::ConsoleKeyEvent;
using platform::Key;

constexpr std::uint32_t ctrl = platform::leftCtrlPressed;
constexpr std::uint32_t rightCtrl = platform::rightCtrlPressed;
constexpr std::uint32_t alt = platform::leftAltPressed;
// Windows reports AltGr as right Alt together with left Ctrl. pcKey must not take such an event
// for a control key, or '@' typed with AltGr would be lost.
constexpr std::uint32_t altGr = platform::rightAltPressed | platform::leftCtrlPressed;
constexpr std::uint32_t shift = platform::shiftPressed;

// Writes the numbers out, so a failure shows both values readably and a missing key as "none".
std::string show(const std::optional<Key>& key) {
    if (!key)
        return "none";
    return "(" + std::to_string(key->ch) + "," + std::to_string(key->scan) + ")";
}

// An empty key means that the event must produce nothing for the program.
struct Case {
    const char* what;
    ConsoleKeyEvent event;
    std::optional<Key> key;
};

// An event lists key down, virtual key, scan code, character and modifier state. Many scan numbers
// pass through, such as 0x3B, which is 59 for F1, but F11 arrives with 0x57 and must become 133,
// and Shift-Tab becomes 15 with character 0. Ctrl-C has to give 3 even when the console supplies
// no character.
const Case cases[] = {
    // characters, as the console gives them
    {"letter", {true, 'A', 0x1E, u'a', 0}, Key{'a', 0}},
    {"shifted letter", {true, 'A', 0x1E, u'A', shift}, Key{'A', 0}},
    {"space", {true, 0x20, 0x39, u' ', 0}, Key{' ', 0}},
    {"digit on the keypad", {true, 0x67, 0x47, u'7', 0}, Key{'7', 0}},
    {"accented letter", {true, 0xDE, 0x28, u'\u00e4', 0}, Key{0x84, 0}},
    {"box glyph typed", {true, 0, 0, u'\u2550', 0}, Key{0xCD, 0}},
    {"character outside code page 437", {true, 0, 0, u'\u20ac', 0}, std::nullopt},
    {"AltGr character", {true, 'Q', 0x10, u'@', altGr}, Key{'@', 0}},
    {"Alt with a letter keeps the letter", {true, 'X', 0x2D, u'x', alt}, Key{'x', 0}},
    // keys told by virtual key, whatever character comes with them
    {"Esc without a character", {true, 0x1B, 0x01, 0, 0}, Key{0x1B, 0}},
    {"Esc with its character", {true, 0x1B, 0x01, 0x1B, 0}, Key{0x1B, 0}},
    {"Enter", {true, 0x0D, 0x1C, u'\r', 0}, Key{13, 0}},
    {"Backspace", {true, 0x08, 0x0E, 0x08, 0}, Key{8, 0}},
    {"Tab", {true, 0x09, 0x0F, u'\t', 0}, Key{9, 0}},
    {"Shift-Tab", {true, 0x09, 0x0F, u'\t', shift}, Key{0, 15}},
    {"F1", {true, 0x70, 0x3B, 0, 0}, Key{0, 59}},
    {"F5", {true, 0x74, 0x3F, 0, 0}, Key{0, 63}},
    {"F10", {true, 0x79, 0x44, 0, 0}, Key{0, 68}},
    {"F11", {true, 0x7A, 0x57, 0, 0}, Key{0, 133}},
    {"F12", {true, 0x7B, 0x58, 0, 0}, Key{0, 134}},
    {"Up", {true, 0x26, 0x48, 0, 0}, Key{0, 72}},
    {"Down", {true, 0x28, 0x50, 0, 0}, Key{0, 80}},
    {"Left", {true, 0x25, 0x4B, 0, 0}, Key{0, 75}},
    {"Right", {true, 0x27, 0x4D, 0, 0}, Key{0, 77}},
    {"Home", {true, 0x24, 0x47, 0, 0}, Key{0, 71}},
    {"End", {true, 0x23, 0x4F, 0, 0}, Key{0, 79}},
    {"PgUp", {true, 0x21, 0x49, 0, 0}, Key{0, 73}},
    {"PgDn", {true, 0x22, 0x51, 0, 0}, Key{0, 81}},
    {"Ins", {true, 0x2D, 0x52, 0, 0}, Key{0, 82}},
    {"Del", {true, 0x2E, 0x53, 0, 0}, Key{0, 83}},
    {"Ctrl-Up ignores the modifier", {true, 0x26, 0x48, 0, ctrl}, Key{0, 72}},
    // control keys
    {"Ctrl-C with its character", {true, 'C', 0x2E, 0x03, ctrl}, Key{3, 0}},
    {"Ctrl-C without a character", {true, 'C', 0x2E, 0, rightCtrl}, Key{3, 0}},
    {"Ctrl-Z", {true, 'Z', 0x2C, 0x1A, ctrl}, Key{26, 0}},
    {"Ctrl-Break", {true, 0x03, 0x46, 0, ctrl}, Key{3, 0}},
    {"Ctrl-@", {true, '2', 0x03, 0, ctrl | shift}, Key{0, 3}},
    // nothing
    {"key release", {false, 'A', 0x1E, u'a', 0}, std::nullopt},
    {"Shift alone", {true, 0x10, 0x2A, 0, shift}, std::nullopt},
    {"Ctrl alone", {true, 0x11, 0x1D, 0, ctrl}, std::nullopt},
    {"Caps Lock", {true, 0x14, 0x3A, 0, 0}, std::nullopt},
};

TEST(WindowsConsoleKeys, MapsEventsToPcKeys) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(show(platform::pcKey(c.event)), show(c.key));
    }
}

}  // namespace
