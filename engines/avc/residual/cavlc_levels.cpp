// CAVLC level codes: level_prefix and level_suffix, with the escape that
// grows the suffix for large levels.
#include <cassert>

#include "picture/bit_writer.h"
#include "residual/cavlc.h"
#include "residual/cavlc_level_codes.h"

// Turns a level into a code number c and splits the range of c into regular codes and an escape;
// the growth found here sets the escape's length for the writers and for cavlc_level_prefix alike,
// so the two agree.
int32_t cavlc_escape_growth(uint32_t d) {
  // A d below 4096 gives 0, and 4096 to 12287 gives 1.
  int32_t e = 0;
  while (d >= (uint32_t(1) << (13 + e)) - 4096) ++e;
  return e;
}

namespace {

struct writer_out {
  avce_bit_writer* w;
  void put(uint32_t value, int32_t n) { bs_put(w, value, n); }
};

// m must be at least 1: +1 gives 0, -1 gives 1, +2 gives 2.
uint32_t level_code(uint32_t m, uint32_t negative) { return 2 * (m - 1) + (negative ? 1 : 0); }

int32_t escape_prefix(uint32_t d) { return 15 + cavlc_escape_growth(d); }

}  // namespace

void cavlc_write_level0(avce_bit_writer* w, uint32_t m, uint32_t negative) {
  writer_out o{w};
  cavlc_put_level0(o, m, negative);
}

void cavlc_write_level(avce_bit_writer* w, uint32_t m, uint32_t negative, int32_t n) {
  writer_out o{w};
  cavlc_put_level(o, m, negative, n);
}

int32_t cavlc_level_prefix(uint32_t m, uint32_t negative, int32_t n) {
  const uint32_t c = level_code(m, negative);
  if (n == 0) {
    if (c < 14) return int32_t(c);
    if (c < 30) return 14;
    return escape_prefix(c - 30);
  }
  if (c < (uint32_t(15) << n)) return int32_t(c >> n);
  return escape_prefix(c - (uint32_t(15) << n));
}
