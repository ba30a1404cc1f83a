/*
 * Feeds terminal input byte by byte to the key decoder, with times made up by the tests, and
 * compares the keys that come out. One table of byte strings and expected keys is run twice, with
 * the bytes arriving together and spread out in time. The remaining tests deal with the escape
 * timeout: when a lone Esc becomes a key, what a late byte means, and that an unfinished sequence
 * yields nothing yet. No real clock is involved, so the results depend only on the times passed
 * in.
 */
#include "platform/screen/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::Key;
using platform::KeyDecoder;
using platform::KeyQueue;

// A key carries either a character or a scan code; the other field is 0.
Key ch(std::uint8_t c) { return Key{c, 0}; }
Key sc(std::uint8_t s) { return Key{0, s}; }

// Turns keys into text so that a failed comparison can be read: Esc followed by cursor up gives
// "(27,0)(0,72)".
std::string show(const std::vector<Key>& keys) {
    std::string out;
    for (const Key& k : keys)
        out += "(" + std::to_string(k.ch) + "," + std::to_string(k.scan) + ")";
    return out;
}

// Feeds `bytes` starting at time `start`, `step` ms apart; then lets the
// escape timeout pass.
std::vector<Key> decode(std::string_view bytes, std::uint64_t step, bool settle = true) {
    KeyDecoder decoder;
    KeyQueue keys;
    std::uint64_t now = 1000;
    for (char c : bytes) {
        // The cast keeps bytes from 0x80 up positive where char is signed: 0xC3 must arrive as
        // 195.
        platform::decodeKeyByte(decoder, static_cast<std::uint8_t>(c), now, keys);
        now += step;
    }
    // With a step of 0, `now` is still the time of the last byte, so this call comes exactly at
    // the end of the timeout, which must already count as expired.
    if (settle)
        platform::decodeKeyTimeout(decoder, now + decoder.escTimeoutMs, keys);
    return {keys.begin(), keys.end()};
}

struct Case {
    std::string_view bytes;
    std::vector<Key> keys;
};

// Each entry must hold for both ways of feeding it. Literals are split where a following letter
// such as "d" or "e" would be read as part of the hex escape before it. An empty key list means
// that the bytes vanish even after the timeout.
const Case cases[] = {
    // characters
    {"a Z~", {ch('a'), ch(' '), ch('Z'), ch('~')}},
    {"\r\t\x03\x1a", {ch(13), ch(9), ch(3), ch(26)}},
    {"\x7f\x08", {ch(8), ch(8)}},
    {std::string_view("\0", 1), {sc(3)}},
    // cursor keys, normal and application mode
    {"\x1b[A\x1b[B\x1b[C\x1b[D", {sc(72), sc(80), sc(77), sc(75)}},
    {"\x1bOA\x1bOB\x1bOC\x1bOD", {sc(72), sc(80), sc(77), sc(75)}},
    {"\x1b[H\x1b[F\x1bOH\x1bOF", {sc(71), sc(79), sc(71), sc(79)}},
    {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {sc(71), sc(79), sc(71), sc(79)}},
    {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {sc(82), sc(83), sc(73), sc(81)}},
    // modifiers are ignored
    {"\x1b[1;5A\x1b[1;2H\x1b[3;5~", {sc(72), sc(71), sc(83)}},
    // function keys: xterm, VT220, Linux console
    {"\x1bOP\x1bOQ\x1bOR\x1bOS", {sc(59), sc(60), sc(61), sc(62)}},
    {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {sc(59), sc(60), sc(61), sc(62), sc(63)}},
    {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {sc(64), sc(65), sc(66), sc(67), sc(68)}},
    {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {sc(59), sc(60), sc(61), sc(62), sc(63)}},
    {"\x1b[1;2P\x1b[15;5~", {sc(59), sc(63)}},
    // Esc itself: alone, before a letter, twice
    {"\x1b", {ch(27)}},
    {"\x1bx", {ch(27), ch('x')}},
    {"\x1b\x1b", {ch(27), ch(27)}},
    {"\x1b\x1b[A", {ch(27), sc(72)}},
    // unknown or broken sequences are dropped whole
    {"\x1b[99~a", {ch('a')}},
    {"\x1b[200~b\x1b[201~", {ch('b')}},
    {"\x1b[<0;10;5Mc", {ch('c')}},
    {"\x1b[1;\r", {ch(13)}},
    {"\x1b[1", {}},
    // typed UTF-8 back to code page 437
    {"\xC3\xA9\xC3\xB3\xC3\xA1\xC3\xB6", {ch(0x82), ch(0xA2), ch(0xA0), ch(0x94)}},
    {"\xE2\x96\x88\xE2\x94\x82", {ch(0xDB), ch(0xB3)}},
    {"\xE2\x82\xAC"
     "d",
     {ch('d')}},  // no such glyph
    {"\xA9\xC3"
     "e\xFF"
     "f",
     {ch('e'), ch('f')}},  // stray and broken bytes
};

TEST(KeyDecoder, SequencesInOneRead) {
    for (const Case& c : cases) {
        EXPECT_EQ(show(decode(c.bytes, 0)), show(c.keys)) << testing::PrintToString(std::string(c.bytes));
    }
}

// The 10 ms gaps must not trigger the decoder's default timeout in the middle of a sequence, or
// its remaining bytes would come out as characters.
TEST(KeyDecoder, SequencesSplitIntoSingleBytes) {
    for (const Case& c : cases) {
        EXPECT_EQ(show(decode(c.bytes, 10)), show(c.keys)) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(KeyDecoder, LoneEscAfterTheTimeout) {
    KeyDecoder decoder;
    decoder.escTimeoutMs = 30;
    KeyQueue keys;
    EXPECT_EQ(platform::keyDecoderDeadline(decoder), std::nullopt);
    platform::decodeKeyByte(decoder, 0x1B, 500, keys);
    // The deadline is the arrival time plus the timeout: 500 + 30 = 530. At 529 nothing may come
    // out, and at 530 the Esc must.
    EXPECT_EQ(platform::keyDecoderDeadline(decoder), 530u);
    platform::decodeKeyTimeout(decoder, 529, keys);
    EXPECT_TRUE(keys.empty());
    platform::decodeKeyTimeout(decoder, 530, keys);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.front().ch, 0x1B);
    // Giving out the Esc also clears the deadline, so a caller has nothing more to wait for.
    EXPECT_EQ(platform::keyDecoderDeadline(decoder), std::nullopt);
}

TEST(KeyDecoder, ByteAfterTheTimeoutStartsAfresh) {
    // Esc, then "[A" too late to belong to it: Esc, '[', 'A'.
    KeyDecoder decoder;
    KeyQueue keys;
    platform::decodeKeyByte(decoder, 0x1B, 0, keys);
    // No timeout call comes in between, so the decoder has to notice from the byte's own time that
    // the Esc has expired, and give it out before the '['.
    platform::decodeKeyByte(decoder, '[', 100, keys);
    platform::decodeKeyByte(decoder, 'A', 101, keys);
    EXPECT_EQ(show({keys.begin(), keys.end()}), show({ch(27), ch('['), ch('A')}));
}

// Passes false for `settle`, so the timeout never runs and what is seen is only what the bytes
// alone produce.
TEST(KeyDecoder, UnfinishedSequenceWaitsForItsEnd) {
    EXPECT_TRUE(decode("\x1b[", 0, false).empty());
    EXPECT_TRUE(decode("\x1b", 0, false).empty());
    EXPECT_TRUE(decode("\xC3", 0, false).empty());
}

}  // namespace
