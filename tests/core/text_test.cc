// The text utilities: display width, cleaning, padding.
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Text, DisplayWidth) {
  struct Case {
    std::string text;
    size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"開発", 4},              // CJK ideographs: W
      {"\xEF\xBC\xA1", 2},      // U+FF21 fullwidth A: F
      {"\xEF\xBD\xB1", 1},      // U+FF71 halfwidth katakana: H
      {"\xE1\x84\x80", 2},      // U+1100 Hangul choseong: W
      {"\xED\x95\x9C", 2},      // U+D55C Hangul syllable: W
      {"\xF0\x9F\x98\x80", 2},  // U+1F600 emoji: W
      {"é", 1},
      {"Привет", 6},
      {"\xC2\xB1", 1},      // U+00B1 ambiguous
      {"e\xCC\x81", 2},     // combining mark counts 1
      {"\xE2\x80\x8B", 1},  // zero-width space counts 1
      {"\xFF", 1},
      {"\xE6\x97", 2},      // truncated sequence: two invalid bytes
      {"\xED\xA0\x80", 3},  // surrogate: three invalid bytes
      {"a\tb", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(orv::displayWidth(c.text), c.width) << c.text;
}

TEST(Text, SanitizeReplacesControlsAndInvalidBytes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      // The edges of the C0 controls and of DEL.
      {"\x01\x1F \x7E", "?? ~"},
      {"a\x1F", "a?"},
      {"a\tb\nc\r", "a?b?c?"},
      {std::string("nul\0x", 5), "nul?x"},
      {"\x1B[31mred", "?[31mred"},
      {"del\x7F", "del?"},
      {"\xC2\x85\xC2\x9F\xC2\xA0", "??\xC2\xA0"},  // C1 controls; NBSP stays
      {"\xFF", "?"},
      {"a\xFE\xFF"
       "b",
       "a??b"},
      {"\xC0\xAF", "??"},                // over-long "/"
      {"\xED\xA0\x80", "???"},           // surrogate
      {"\xF4\x90\x80\x80", "????"},      // above U+10FFFF
      {"\xE6\x97", "??"},                // truncated
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a real U+FFFD stays
      {"開発 é", "開発 é"},
      {"\xE2\x80\xA8", "\xE2\x80\xA8"},  // U+2028 is no control
  };
  for (const auto& c : cases) EXPECT_EQ(orv::sanitize(c.in), c.out) << c.in;
  EXPECT_EQ(orv::toValidUtf8("a\xFF"
                             "b\t"),
            "a\xEF\xBF\xBD"
            "b\t");
  EXPECT_EQ(orv::toValidUtf8("\xE6\x97"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The terminal's rule adds the bidirectional controls to sanitize's; the
// status document keeps sanitize's.
TEST(Text, CleanForTerminalAlsoReplacesBidirectionalControls) {
  struct Case {
    std::string in, terminal, status;
  };
  const Case cases[] = {
      {"https://evil.example/\u202Emoc.elgoog", "https://evil.example/?moc.elgoog",
       "https://evil.example/\u202Emoc.elgoog"},
      {"\u202A\u202B\u202C\u202D", "????", "\u202A\u202B\u202C\u202D"},
      {"h\u2066x\u2067\u2068\u2069", "h?x???", "h\u2066x\u2067\u2068\u2069"},
      {"\u200E\u200F\u061C", "???", "\u200E\u200F\u061C"},
      {"a\tb\xC2\x9B\xFF", "a?b??", "a?b??"},
      {"\x1F\x7F\xC2\x9F\xC2\xA0", "???\xC2\xA0", "???\xC2\xA0"},
      // Neighbours that are no controls: zero-width joiner, narrow NBSP,
      // U+2065, U+206A, Arabic semicolon, U+061D, Hebrew and Arabic letters.
      {"\u200D\u202F\u2065\u206A\u061B\u061D\u05D0\u0628",
       "\u200D\u202F\u2065\u206A\u061B\u061D\u05D0\u0628",
       "\u200D\u202F\u2065\u206A\u061B\u061D\u05D0\u0628"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orv::cleanForTerminal(c.in), c.terminal) << c.in;
    EXPECT_EQ(orv::sanitize(c.in), c.status) << c.in;
  }
}

TEST(Text, TrimDot) {
  EXPECT_EQ(orv::trimDot("host.example."), "host.example");
  EXPECT_EQ(orv::trimDot("host.."), "host.");
  EXPECT_EQ(orv::trimDot("host"), "host");
  EXPECT_EQ(orv::trimDot("."), "");
  EXPECT_EQ(orv::trimDot(""), "");
}

}  // namespace
