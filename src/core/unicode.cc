#include "core/unicode.h"

#include <algorithm>
#include <string>

#include "core/unicode_tables.h"

namespace orv::unicode {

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
