// UTF-8 decoding and the two Unicode properties the tool needs, from range
// tables generated at build time (tools/gen_unicode), so that no Unicode
// library is loaded when the tool starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orv::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t cp;  // the code point, or kReplacement when invalid
  size_t size;  // bytes consumed: 1 for an invalid byte
  bool valid;
};

// Decodes one code point at s[i]. Over-long forms, surrogates and values
// above U+10FFFF are invalid and consume one byte. Inline: the writers call
// it for every character outside ASCII.
inline Decoded decodeUtf8(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t need;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1, false};
  }
  if (i + need >= s.size()) return {kReplacement, 1, false};
  for (size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {kReplacement, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1, false};
  return {cp, need + 1, true};
}

// Appends the UTF-8 form of cp.
void appendUtf8(std::string& out, char32_t cp);

// East Asian Width W or F.
bool isWide(char32_t cp);

// General category L, M, N, P or S, or the ASCII space.
bool isPrintable(char32_t cp);

}  // namespace orv::unicode
