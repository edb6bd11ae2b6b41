#pragma once
// Where the AVX2 quantisers' packed zero flags keep each block index, as
// the scan order's shuffles find them. The levels of block indices 0-15,
// 16-31 (and 32-47, 48-63) are packed to bytes in pairs of registers; the
// pack works per 128-bit lane, so a register of flags holds indices 0-7
// and 16-23 in its low quarter, 8-15 and 24-31 in its high one.
#include <cstdint>

#include "mve_routines.h"

namespace mve_scan_flags {

// The 16-byte quarter (0-3) of the two flag registers that holds index k.
constexpr int quarter_of(int k) { return 2 * (k >> 5) + ((k >> 3) & 1); }
// Its byte within the quarter.
constexpr int byte_of(int k) { return (k & 7) + 8 * ((k >> 4) & 1); }

// Natural-order nonzero bits (bit k for block index k) into the order's.
inline uint64_t in_order(uint64_t natural, const mve_scan_order* order) {
  uint64_t m = 0;
#pragma GCC unroll 16
  for (int g = 0; g < 16; ++g, natural >>= 4) m |= order->nibbles[g][natural & 15];
  return m;
}

}  // namespace mve_scan_flags
