// Tests on sixteen bytes at once, for the scans of long runs of plain text
// (the writers', the peer table's). The vector types are the compiler's
// generic ones: SSE2 on x86-64, NEON on arm64, plain words elsewhere.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace orv::block {

using Vector = uint8_t __attribute__((vector_size(16)));
using VectorMask = decltype(std::declval<Vector>() < std::declval<Vector>());

// Sixteen bytes, and a test's result on them: each lane all ones where it
// holds, else zero. The vectors are kept in structs, which every ABI passes
// and returns the same way whatever the instruction set: a bare vector
// passed by value is handed over in SSE registers on i386 only when SSE is
// on, which would make objects built with and without it disagree.
struct Bytes {
  Vector lanes;
};
struct Mask {
  VectorMask lanes;
};
inline constexpr size_t kSize = sizeof(Vector);

inline Mask operator<(Bytes b, uint8_t x) { return {b.lanes < x}; }
inline Mask operator>=(Bytes b, uint8_t x) { return {b.lanes >= x}; }
inline Mask operator==(Bytes b, uint8_t x) { return {b.lanes == x}; }
inline Mask operator|(Mask a, Mask b) { return {a.lanes | b.lanes}; }
inline Mask operator&(Mask a, Mask b) { return {a.lanes & b.lanes}; }

// The sixteen bytes of `s` from `i`, which must be there.
inline Bytes load(std::string_view s, size_t i) {
  Bytes b;
  std::memcpy(&b.lanes, s.data() + i, kSize);
  return b;
}

// The first lane of a comparison's result that is set, or kSize for none.
inline size_t firstSet(Mask mask) {
  uint64_t halves[2];
  std::memcpy(halves, &mask.lanes, sizeof halves);
  for (size_t half = 0; half < 2; ++half) {
    if (halves[half] == 0) continue;
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(halves[half])
                                                               : std::countl_zero(halves[half]);
    return 8 * half + static_cast<size_t>(bit) / 8;
  }
  return kSize;
}

// The offset of the first byte from `i` on that `lookAt` marks, else the
// size of `s`: the scan of a run of plain text a block at a time, which the
// caller takes on from there byte by byte.
template <typename LookAt>
size_t skipPlain(std::string_view s, size_t i, LookAt lookAt) {
  const size_t n = s.size();
  while (n - i >= kSize) {
    const size_t at = firstSet(lookAt(load(s, i)));
    if (at != kSize) return i + at;
    i += kSize;
  }
  if (i == n) return n;
  // The tail shorter than a block: the text's last block, its lanes before
  // `i` already passed, or the tail alone when the text is that short.
  constexpr Bytes kLanes = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
  size_t from;
  Mask marked;
  if (n >= kSize) {
    from = n - kSize;
    marked = lookAt(load(s, from)) & (kLanes >= static_cast<uint8_t>(i - from));
  } else {
    from = i;
    Bytes tail{};
    std::memcpy(&tail.lanes, s.data() + i, n - i);
    marked = lookAt(tail) & (kLanes < static_cast<uint8_t>(n - i));
  }
  const size_t at = firstSet(marked);
  return at == kSize ? n : from + at;
}

}  // namespace orv::block
