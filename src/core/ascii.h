// ASCII digits, as the readers of numbers and escapes take them.
#pragma once

namespace orv {

inline constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline constexpr bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hexadecimal digit; c must be one.
inline constexpr unsigned hexDigitValue(char c) {
  return isDigit(c) ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

}  // namespace orv
