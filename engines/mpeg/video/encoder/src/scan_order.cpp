// The forms of a coefficient order the quantisers' members use (see
// mve_scan_order).
#include "mve_routines.h"
#include "scan_flags.h"

void mve_make_scan_order(const uint8_t order[64], mve_scan_order* out) {
  uint8_t at[64];  // block index -> place in the order
  for (int i = 0; i < 64; ++i) at[order[i] & 63] = uint8_t(i);
  for (int g = 0; g < 16; ++g)
    for (int bits = 0; bits < 16; ++bits) {
      uint64_t m = 0;
      for (int b = 0; b < 4; ++b)
        if (bits & (1 << b)) m |= uint64_t(1) << at[4 * g + b];
      out->nibbles[g][bits] = m;
    }
  for (int half = 0; half < 2; ++half)
    for (int quarter = 0; quarter < 4; ++quarter)
      for (int p = 0; p < 32; ++p) {
        const int k = order[32 * half + p] & 63;
        out->shuffle[half][quarter][p] =
            mve_scan_flags::quarter_of(k) == quarter ? uint8_t(mve_scan_flags::byte_of(k)) : 0x80;
      }
}
