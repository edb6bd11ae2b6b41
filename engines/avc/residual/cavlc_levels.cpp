// CAVLC level codes: level_prefix and level_suffix, with the escape that
// grows the suffix for large levels.
#include <cassert>

#include "picture/bit_writer.h"
#include "residual/cavlc.h"

int32_t cavlc_escape_growth(uint32_t d) {
  int32_t e = 0;
  while (d >= (uint32_t(1) << (13 + e)) - 4096) ++e;
  return e;
}

namespace {

// The escape for D beyond the regular codes: level_prefix 15 + e and a
// suffix of 12 + e bits, written as the zeros and then the rest.
void write_escape(avce_bit_writer* w, uint32_t d) {
  const int32_t e = cavlc_escape_growth(d);
  const uint32_t suffix = e == 0 ? d : d - (uint32_t(1) << (12 + e)) + 4096;
  bs_put(w, 0, 15 + e);
  bs_put(w, (uint32_t(1) << (12 + e)) | suffix, 13 + e);
}

uint32_t level_code(uint32_t m, uint32_t negative) { return 2 * (m - 1) + (negative ? 1 : 0); }

int32_t escape_prefix(uint32_t d) { return 15 + cavlc_escape_growth(d); }

}  // namespace

void cavlc_write_level0(avce_bit_writer* w, uint32_t m, uint32_t negative) {
  const uint32_t c = level_code(m, negative);
  if (c < 14)
    bs_put(w, 1, int32_t(c) + 1);
  else if (c < 30)
    bs_put(w, 0x10 | (c - 14), 19);  // prefix 14: 14 zeros, a one, 4 suffix bits
  else
    write_escape(w, c - 30);
}

void cavlc_write_level(avce_bit_writer* w, uint32_t m, uint32_t negative, int32_t n) {
  const uint32_t c = level_code(m, negative);
  if (c < (uint32_t(15) << n)) {
    const int32_t prefix = int32_t(c >> n);
    bs_put(w, 1, prefix + 1);
    bs_put(w, c & ((1u << n) - 1), n);
  } else {
    write_escape(w, c - (uint32_t(15) << n));
  }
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
