/*
 * Converts between UTF-8 and code points and looks up character properties in sorted range tables.
 * Decoding reports bad input through its result instead of failing, always consuming one byte, so
 * a caller can resume at the next byte.
 */
#include "core/unicode.h"

#include <algorithm>
#include <string>

#include "core/unicode_tables.h"

namespace orv::unicode {

// The caller must pass i < s.size(), because the first byte is read unchecked.
Decoded decodeUtf8(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t need;
  char32_t cp;
  char32_t min;
  // Lead bytes C0 and C1 could only start over-long forms, and those above F4 only values past
  // U+10FFFF, so neither group is accepted. min is the smallest value that needs the chosen
  // length.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1, false};
  }
  // i + need is the index of the last byte, so a sequence cut off by the end of the text is
  // invalid.
  if (i + need >= s.size()) return {kReplacement, 1, false};
  for (size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {kReplacement, 1, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1, false};
  return {cp, need + 1, true};
}

// Does not check cp; surrogates and values above U+10FFFF must be kept out by the caller.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {
// The table must be sorted and free of overlaps: the search finds the first range starting after
// cp, so only the range before it can contain cp.
template <size_t N>
bool inRanges(const Range (&table)[N], char32_t cp) {
  auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                             [](char32_t c, const Range& r) { return c < r.first; });
  if (it == std::begin(table)) return false;
  --it;
  return cp <= it->last;
}
}  // namespace

bool isWide(char32_t cp) {
  // Nothing below the first wide range (Hangul Jamo at U+1100) is wide.
  if (cp < kWideRanges[0].first) return false;
  return inRanges(kWideRanges, cp);
}
bool isPrintable(char32_t cp) { return cp == 0x20 || inRanges(kPrintableRanges, cp); }

}  // namespace orv::unicode
