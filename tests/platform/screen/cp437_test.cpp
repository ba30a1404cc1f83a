/*
 * Checks the mapping between code page 437 bytes and Unicode glyphs, and the UTF-8 made from it.
 * Chosen bytes are compared with known glyphs first, then a pass over the byte range checks that
 * the glyphs are printable, distinct and mapped back to their byte. The last tests cover the
 * encoding of single code points and of whole strings, where control bytes also come out as
 * glyphs.
 */
#include "platform/screen/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using platform::cp437Glyph;

TEST(Cp437, GlyphsOfSelectedBytes) {
    struct Case {
        std::uint8_t byte;
        char32_t glyph;
    };
    const Case cases[] = {
        {0x00, U' '}, {0x01, U'☺'}, {0x02, U'☻'}, {0x07, U'•'}, {0x0A, U'◙'},      {0x0D, U'♪'},
        {0x1B, U'←'}, {0x1F, U'▼'}, {0x20, U' '}, {0x41, U'A'}, {0x7E, U'~'},      {0x7F, U'⌂'},
        {0x80, U'Ç'}, {0x82, U'é'}, {0x94, U'ö'}, {0xA0, U'á'}, {0xA2, U'ó'},      {0xB3, U'│'},
        {0xC9, U'╔'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp437Glyph(c.byte), c.glyph) << "byte " << int(c.byte);
    }
}

TEST(Cp437, EveryByteIsADistinctPrintableGlyph) {
    std::set<char32_t> seen;
    // Starts at 1 because byte 0 gives the same blank as 0x20 and would fail the check for
    // repeats. The counter is an int, as a std::uint8_t would wrap from 255 to 0 and never end the
    // loop.
    for (int byte = 1; byte < 256; ++byte) {
        char32_t glyph = cp437Glyph(static_cast<std::uint8_t>(byte));
        EXPECT_GE(glyph, U' ') << "byte " << byte;
        EXPECT_NE(glyph, U'\x7F') << "byte " << byte;
        EXPECT_TRUE(glyph < 0x80 || glyph >= 0xA0) << "C1 control for byte " << byte;
        EXPECT_TRUE(seen.insert(glyph).second) << "byte " << byte << " repeats a glyph";
        // For the blank this settles which byte wins: U+0020 must go back to 0x20, not to 0x00.
        EXPECT_EQ(platform::cp437FromUnicode(glyph), byte);
    }
    EXPECT_EQ(seen.size(), 255u);  // 0x00 shares the blank with 0x20
    EXPECT_EQ(platform::cp437FromUnicode(U'€'), std::nullopt);
}

TEST(Cp437, Utf8Encoding) {
    struct Case {
        char32_t code;
        std::string bytes;
    };
    const Case cases[] = {
        {U'A', "A"},
        {U'é', "\xC3\xA9"},
        {U'\u00A0', "\xC2\xA0"},
        {U'←', "\xE2\x86\x90"},
        {U'█', "\xE2\x96\x88"},
        {U'\U0001F600', "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        char buffer[platform::utf8MaxBytes];
        std::size_t n = platform::encodeUtf8(c.code, buffer);
        EXPECT_EQ(std::string(buffer, n), c.bytes) << "U+" << std::hex << unsigned(c.code);
    }
}

TEST(Cp437, TextToUtf8) {
    // The literal is split after \xA2 because a hex escape takes in each hex digit that follows,
    // and the "d" would become part of it.
    EXPECT_EQ(platform::cp437ToUtf8("Kapcsol\xA2"
                                    "d\xA0s a k\x94t\x94g\x82phez "),
              "Kapcsolódás a kötögéphez ");
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(platform::cp437ToUtf8(std::string_view("\x00\x1b\x7f", 3)), " ←⌂");
    EXPECT_EQ(platform::cp437ToUtf8(""), "");
}

}  // namespace
