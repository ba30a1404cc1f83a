/*
 * Decodes terminal input one byte at a time, keeping the unfinished part in the caller's
 * KeyDecoder between calls. Each byte first lets an expired held part settle, then goes by what is
 * still held: nothing starts afresh, an Esc continues a sequence, anything else continues a UTF-8
 * character. A complete sequence is normalised and looked up in one table; a complete character is
 * converted to code page 437. When no more bytes come, the caller has to call decodeKeyTimeout at
 * the deadline, or a lone Esc stays held.
 */
#include "platform/screen/key_decoder.h"

#include <string>
#include <string_view>

#include "platform/screen/cp437.h"

namespace platform {
namespace {

constexpr std::uint8_t esc = 0x1B;

constexpr Key charKey(std::uint8_t ch) { return Key{ch, 0}; }
constexpr Key scanKey(std::uint8_t code) { return Key{0, code}; }

// An entry has to be in the form normalise returns: one written with modifiers, such as "[1;5A",
// would never match.
struct Sequence {
    std::string_view bytes;  // after the Esc
    Key key;
};

// Sequences after normalising (see normalise below).
constexpr Sequence sequences[] = {
    // cursor keys, normal and application mode
    {"[A", scanKey(scan::up)},
    {"OA", scanKey(scan::up)},
    {"[B", scanKey(scan::down)},
    {"OB", scanKey(scan::down)},
    {"[C", scanKey(scan::right)},
    {"OC", scanKey(scan::right)},
    {"[D", scanKey(scan::left)},
    {"OD", scanKey(scan::left)},
    {"[H", scanKey(scan::home)},
    {"OH", scanKey(scan::home)},
    {"[F", scanKey(scan::end)},
    {"OF", scanKey(scan::end)},
    // editing keys (VT220 style; 7 and 8 from rxvt)
    {"[1~", scanKey(scan::home)},
    {"[7~", scanKey(scan::home)},
    {"[4~", scanKey(scan::end)},
    {"[8~", scanKey(scan::end)},
    {"[2~", scanKey(scan::insert)},
    {"[3~", scanKey(scan::del)},
    {"[5~", scanKey(scan::pageUp)},
    {"[6~", scanKey(scan::pageDown)},
    // function keys
    {"OP", scanKey(scan::f1)},
    {"OQ", scanKey(scan::f1 + 1)},
    {"OR", scanKey(scan::f1 + 2)},
    {"OS", scanKey(scan::f1 + 3)},
    {"[P", scanKey(scan::f1)},
    {"[Q", scanKey(scan::f1 + 1)},
    {"[R", scanKey(scan::f1 + 2)},
    {"[S", scanKey(scan::f1 + 3)},
    {"[11~", scanKey(scan::f1)},
    {"[12~", scanKey(scan::f1 + 1)},
    {"[13~", scanKey(scan::f1 + 2)},
    {"[14~", scanKey(scan::f1 + 3)},
    {"[15~", scanKey(scan::f1 + 4)},
    {"[17~", scanKey(scan::f1 + 5)},
    {"[18~", scanKey(scan::f1 + 6)},
    {"[19~", scanKey(scan::f1 + 7)},
    {"[20~", scanKey(scan::f1 + 8)},
    {"[21~", scanKey(scan::f10)},
    {"[23~", scanKey(scan::f11)},
    {"[24~", scanKey(scan::f12)},
    {"[[A", scanKey(scan::f1)},
    {"[[B", scanKey(scan::f1 + 1)},
    {"[[C", scanKey(scan::f1 + 2)},
    {"[[D", scanKey(scan::f1 + 3)},
    {"[[E", scanKey(scan::f1 + 4)},
    {"[Z", scanKey(scan::shiftTab)},
    // keypad in application mode
    {"OM", charKey('\r')},
    {"Oj", charKey('*')},
    {"Ok", charKey('+')},
    {"Ol", charKey(',')},
    {"Om", charKey('-')},
    {"On", charKey('.')},
    {"Oo", charKey('/')},
    {"Op", charKey('0')},
    {"Oq", charKey('1')},
    {"Or", charKey('2')},
    {"Os", charKey('3')},
    {"Ot", charKey('4')},
    {"Ou", charKey('5')},
    {"Ov", charKey('6')},
    {"Ow", charKey('7')},
    {"Ox", charKey('8')},
    {"Oy", charKey('9')},
};

// Drops modifiers: "[1;5A" -> "[A", "[5;2~" -> "[5~", "O5P" -> "OP".
std::string normalise(std::string_view seq) {
    // Needs at least an introducer and a final byte, or the size() - 2 below wraps round.
    // continueEscape finishes a sequence only after both are held.
    char intro = seq.front();
    char final = seq.back();
    std::string_view params = seq.substr(1, seq.size() - 2);
    if (intro == 'O')
        return std::string{'O', final};
    if (params.starts_with('['))
        return std::string(seq);  // Linux console F1-F5
    if (auto semicolon = params.find(';'); semicolon != std::string_view::npos) {
        params = params.substr(0, semicolon);
        // Before a letter the 1 is only a placeholder that carries the modifier, so it goes too.
        // Before '~' the number names the key and stays: "[1;5~" becomes "[1~", Home.
        if (final != '~' && params == "1")
            params = {};
    }
    std::string out{'['};
    out.append(params);
    out.push_back(final);
    return out;
}

// Skips the Esc in held[0] and matches the rest. The held bytes are cleared whether or not an
// entry matched, so an unknown sequence gives no key and leaves no stray characters.
void finishSequence(KeyDecoder& d, KeyQueue& keys) {
    std::string_view seq(reinterpret_cast<const char*>(d.held.data()) + 1, d.heldCount - 1);
    std::string name = normalise(seq);
    for (const Sequence& s : sequences) {
        if (s.bytes == name) {
            keys.push_back(s.key);
            break;
        }
    }
    d.heldCount = 0;
}

// The full length of the character this lead byte begins, or 0 if it cannot begin one. 0xC0 and
// 0xC1 are left out because they could only start overlong forms of codes below 0x80.
std::size_t utf8Length(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

void finishUtf8(KeyDecoder& d, KeyQueue& keys) {
    std::size_t n = d.heldCount;
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. For C3 A9 that gives 3, then (3 << 6) | 0x29 = 0xE9, e acute.
    char32_t code = d.held[0] & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i)
        code = (code << 6) | (d.held[i] & 0x3F);
    d.heldCount = 0;
    if (code < 0x80)
        return;  // overlong form
    if (auto byte = cp437FromUnicode(code))
        keys.push_back(charKey(*byte));
}

// Does no bounds check: continueEscape empties the array as soon as a parameter byte fills it, and
// a UTF-8 character takes at most four places.
void hold(KeyDecoder& d, std::uint8_t byte, std::uint64_t nowMs) {
    d.held[d.heldCount++] = byte;
    d.lastByteMs = nowMs;
}

void startFresh(KeyDecoder& d, std::uint8_t byte, std::uint64_t nowMs, KeyQueue& keys) {
    // Expects nothing held. An Esc or a UTF-8 lead byte gives no key yet, since its meaning
    // depends on what follows.
    if (byte == esc || utf8Length(byte) != 0) {
        hold(d, byte, nowMs);
    } else if (byte == 0x7F || byte == 0x08) {
        keys.push_back(charKey(8));
    } else if (byte == 0x00) {
        keys.push_back(scanKey(scan::ctrlAt));
    } else if (byte < 0x80) {
        keys.push_back(charKey(byte));
    }
    // a stray continuation or invalid lead byte is dropped
}

void continueEscape(KeyDecoder& d, std::uint8_t byte, std::uint64_t nowMs, KeyQueue& keys) {
    if (d.heldCount == 1) {
        if (byte == '[' || byte == 'O') {
            hold(d, byte, nowMs);
            return;
        }
        // Esc followed by anything else: the Esc key, then that byte afresh.
        keys.push_back(charKey(esc));
        // Cleared before startFresh, which may hold the byte itself: after Esc Esc the first is a
        // key and the second waits in held[0].
        d.heldCount = 0;
        startFresh(d, byte, nowMs, keys);
        return;
    }
    bool csi = d.held[1] == '[';
    // Has to come before the test for final bytes, because '[' (0x5B) lies in their range and
    // would end the sequence one byte early.
    if (csi && d.heldCount == 2 && byte == '[') {  // Linux console F1-F5: one more byte
        hold(d, byte, nowMs);
    } else if ((csi && d.heldCount == 3 && d.held[2] == '[') || (byte >= 0x40 && byte <= 0x7E)) {
        hold(d, byte, nowMs);
        finishSequence(d, keys);
    } else if (byte >= 0x20 && byte <= 0x3F) {  // parameters and intermediates
        hold(d, byte, nowMs);
        // Keeps hold inside its 16 places. The bytes dropped give no key, and whatever follows is
        // read afresh.
        if (d.heldCount == d.held.size())
            d.heldCount = 0;  // runaway sequence
    } else {
        // A control byte cuts the sequence short: drop it, take the byte afresh.
        d.heldCount = 0;
        startFresh(d, byte, nowMs, keys);
    }
}

void continueUtf8(KeyDecoder& d, std::uint8_t byte, std::uint64_t nowMs, KeyQueue& keys) {
    // The character was cut short: what is held is dropped, but this byte may be a key or begin a
    // new sequence, so it is not lost.
    if (byte < 0x80 || byte > 0xBF) {
        d.heldCount = 0;
        startFresh(d, byte, nowMs, keys);
        return;
    }
    hold(d, byte, nowMs);
    if (d.heldCount == utf8Length(d.held[0]))
        finishUtf8(d, keys);
}

}  // namespace

void decodeKeyByte(KeyDecoder& d, std::uint8_t byte, std::uint64_t nowMs, KeyQueue& keys) {
    // Runs first so that a late byte does not join an old Esc. With a 30 ms timeout, an Esc at 100
    // and '[' at 130 are two keys; '[' at 129 continues a sequence.
    decodeKeyTimeout(d, nowMs, keys);
    if (d.heldCount == 0) {
        startFresh(d, byte, nowMs, keys);
    } else if (d.held[0] == esc) {
        continueEscape(d, byte, nowMs, keys);
    } else {
        continueUtf8(d, byte, nowMs, keys);
    }
}

void decodeKeyTimeout(KeyDecoder& d, std::uint64_t nowMs, KeyQueue& keys) {
    if (d.heldCount == 0 || nowMs < d.lastByteMs + d.escTimeoutMs)
        return;
    if (d.heldCount == 1 && d.held[0] == esc)
        keys.push_back(charKey(esc));
    d.heldCount = 0;
}

std::optional<std::uint64_t> keyDecoderDeadline(const KeyDecoder& d) {
    if (d.heldCount == 0)
        return std::nullopt;
    // The same sum decodeKeyTimeout compares with, so a call at exactly this time already settles
    // the held bytes.
    return d.lastByteMs + d.escTimeoutMs;
}

}  // namespace platform
