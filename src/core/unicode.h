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
// above U+10FFFF are invalid and consume one byte.
Decoded decodeUtf8(std::string_view s, size_t i);

// Appends the UTF-8 form of cp.
void appendUtf8(std::string& out, char32_t cp);

// East Asian Width W or F.
bool isWide(char32_t cp);

// General category L, M, N, P or S, or the ASCII space.
bool isPrintable(char32_t cp);

}  // namespace orv::unicode
