#pragma once
// Whether two 8x8 blocks at one pitch hold the same samples: then their
// difference is zero without fetching it (most blocks of still areas). A
// row is one 8-byte word: a load, an exclusive or with the other row and an
// or into the sum, with no vector packing.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mve {

inline bool block_equal(const uint8_t* a, const uint8_t* b, int pitch) {
  uint64_t diff = 0;
  const ptrdiff_t step = pitch;
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    uint64_t x, y;
    std::memcpy(&x, a + r * step, 8);
    std::memcpy(&y, b + r * step, 8);
    diff |= x ^ y;
  }
  return diff == 0;
}

}  // namespace mve
