// Tests on eight bytes at once, for the writers' scans of long runs of
// plain text: each is non-zero when some byte of the word matches.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace orv::encode::words {

inline constexpr uint64_t kOnes = 0x0101010101010101;
inline constexpr uint64_t kHighs = 0x8080808080808080;

// The eight bytes of `s` from `i`, which must be there.
inline uint64_t load(std::string_view s, size_t i) {
  uint64_t word;
  std::memcpy(&word, s.data() + i, sizeof word);
  return word;
}

constexpr uint64_t anyEqual(uint64_t word, uint8_t b) {
  const uint64_t v = word ^ (kOnes * b);
  return (v - kOnes) & ~v & kHighs;
}

// `limit` at most 0x80.
constexpr uint64_t anyBelow(uint64_t word, uint8_t limit) {
  return (word - kOnes * limit) & ~word & kHighs;
}

}  // namespace orv::encode::words
