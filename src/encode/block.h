// Tests on sixteen bytes at once, for the writers' scans of long runs of
// plain text. The vector types are the compiler's generic ones: SSE2 on
// x86-64, NEON on arm64, plain words elsewhere.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace orv::encode::block {

using Bytes = uint8_t __attribute__((vector_size(16)));
inline constexpr size_t kSize = sizeof(Bytes);

// The sixteen bytes of `s` from `i`, which must be there.
inline Bytes load(std::string_view s, size_t i) {
  Bytes b;
  std::memcpy(&b, s.data() + i, kSize);
  return b;
}

// Whether any lane of a comparison's result is set.
inline bool any(Bytes mask) {
  uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

}  // namespace orv::encode::block
