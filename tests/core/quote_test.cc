// Quoting for messages: what is escaped and how, at the edges of each rule.
#include "core/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Quote, EscapesExactlyWhatIsNotPrintable) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text ~", R"("plain text ~")"},
      {"say \"hi\" \\ o/", R"("say \"hi\" \\ o/")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x1B[0m\x1F", R"("\x1b[0m\x1f")"},
      {"\x7F", R"("\x7f")"},
      // C1 controls and the other code points below U+10000: four digits.
      {"\xC2\x80\xC2\x9F", R"("\u0080\u009f")"},
      {"\xC2\xA0\xC2\xAD", R"("\u00a0\u00ad")"},  // no-break space, soft hyphen
      {"\xE2\x80\xAE\xE2\x80\xA8\xEF\xBB\xBF", R"("\u202e\u2028\ufeff")"},
      {"\xCD\xB8", R"("\u0378")"},  // unassigned
      // Above: eight digits.
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
      {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},
      // Printable code points stay as they are, U+FFFD and 4-byte ones too.
      {"é開発\xEF\xBF\xBD\xF0\x9F\x98\x80", "\"é開発\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
      {"e\xCC\x81", "\"e\xCC\x81\""},
      // Bytes that are not UTF-8: one escape each, the next byte read anew.
      {"\xFF", R"("\xff")"},
      {"\xC0\xAF", R"("\xc0\xaf")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xE6\x97", R"("\xe6\x97")"},
      {"\xE6\x97\"", R"("\xe6\x97\"")"},
      {"\xC3"
       "a\xC3\xA9",
       R"("\xc3aé")"},
  };
  for (const auto& c : cases) EXPECT_EQ(orv::quote(c.in), c.out) << c.out;
}

}  // namespace
