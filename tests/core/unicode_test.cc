// UTF-8 in and out, and the two properties read from the generated tables:
// the edges of each encoded length and of the tables' ranges.
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using orv::unicode::decodeUtf8;

TEST(Unicode, EachEncodedLengthToItsEdges) {
  struct Case {
    char32_t cp;
    std::string bytes;
  };
  const Case cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},  // the code points around the surrogates
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out;
    orv::unicode::appendUtf8(out, c.cp);
    EXPECT_EQ(out, c.bytes) << std::hex << static_cast<uint32_t>(c.cp);
    // Decoded at the end of a text and in its middle alike.
    for (const std::string& text : {"a" + c.bytes, "a" + c.bytes + "b"}) {
      auto d = decodeUtf8(text, 1);
      EXPECT_TRUE(d.valid) << std::hex << static_cast<uint32_t>(c.cp);
      EXPECT_EQ(d.cp, c.cp);
      EXPECT_EQ(d.size, c.bytes.size()) << std::hex << static_cast<uint32_t>(c.cp);
    }
  }
}

// Each invalid start consumes one byte, so that the next byte is read anew.
TEST(Unicode, InvalidSequencesConsumeOneByte) {
  for (const std::string text : {
           "\x80",              // a continuation byte first
           "\xC1\xBF",          // over-long U+007F
           "\xE0\x9F\xBF",      // over-long U+07FF
           "\xF0\x8F\xBF\xBF",  // over-long U+FFFF
           "\xED\xA0\x80",      // U+D800
           "\xED\xBF\xBF",      // U+DFFF
           "\xF4\x90\x80\x80",  // U+110000
           "\xF5\x80\x80\x80", "\xFF",
           "\xC2",  // cut short by the end of the text
           "\xE0\xA0", "\xF0\x90\x80",
           "\xC2\x41",          // cut short by an ASCII byte
           "\xE0\xA0\xC2\x80",  // by the start of another sequence
       }) {
    auto d = decodeUtf8(text, 0);
    EXPECT_FALSE(d.valid) << testing::PrintToString(text);
    EXPECT_EQ(d.size, 1u) << testing::PrintToString(text);
    EXPECT_EQ(d.cp, orv::unicode::kReplacement);
  }
}

// Each range's first and last code point, and the neighbours outside it.
// Wide: Hangul Jamo (the first range), a watch, the ideographic space (F),
// CJK, Hangul syllables, fullwidth forms (F), emoji, the supplementary
// ideographic planes. Not: their neighbours, halfwidth forms (H), a regional
// indicator (N), and the ambiguous (A) combining grave, plus-minus and U+FFFD.
TEST(Unicode, WideAtTheEdgesOfItsRanges) {
  const char32_t wide[] = {0x1100,  0x115F,  0x231A,  0x3000,  0x303E,  0x4E00, 0x9FFF, 0xAC00,
                           0xD7A3,  0xF900,  0xFAFF,  0xFF01,  0xFF60,  0xFFE0, 0xFFE6, 0x1F300,
                           0x1F600, 0x1F64F, 0x20000, 0x2FFFD, 0x30000, 0x3FFFD};
  const char32_t narrow[] = {0x0000,  0x7E,     0x10FF, 0x1160, 0x2319,  0x303F,
                             0xD7A4,  0xFB00,   0xFF61, 0xFFE8, 0x1F1E6, 0x1F650,
                             0x3FFFE, 0x10FFFF, 0x0300, 0x00B1, 0xFFFD};
  for (char32_t cp : wide) EXPECT_TRUE(orv::unicode::isWide(cp)) << std::hex << uint32_t{cp};
  for (char32_t cp : narrow) EXPECT_FALSE(orv::unicode::isWide(cp)) << std::hex << uint32_t{cp};
}

// Printable: the general categories L, M, N, P and S (a combining mark
// too), and the ASCII space. Not: controls, the no-break space, the soft
// hyphen and other format characters, unassigned code points, separators,
// the ideographic space, private use, a noncharacter.
TEST(Unicode, PrintableAtTheEdgesOfItsRanges) {
  const char32_t printable[] = {0x20, 0x7E, 0xA1, 0x0301, 0xFFFD, 0x1F600};
  const char32_t notPrintable[] = {0x1F,   0x7F,   0x80,   0x9F,   0xA0,    0xAD,   0x0378,
                                   0x200B, 0x2028, 0x3000, 0xFEFF, 0xE0001, 0xE000, 0x10FFFF};
  for (char32_t cp : printable) {
    EXPECT_TRUE(orv::unicode::isPrintable(cp)) << std::hex << uint32_t{cp};
  }
  for (char32_t cp : notPrintable) {
    EXPECT_FALSE(orv::unicode::isPrintable(cp)) << std::hex << uint32_t{cp};
  }
}

}  // namespace
