#pragma once
// The level codes as (value, length) writes to any output W with
// put(value, n): the slice's bit writer or a residual block's gathered word.
// One body for both keeps them bit-identical. Inline into every caller, so
// that a gathered word stays in registers rather than passing by address.
#include <cstdint>

#include "residual/cavlc.h"

// The escape for D beyond the regular codes: level_prefix 15 + e and a
// suffix of 12 + e bits, written as the zeros and then the rest.
template <class W>
[[gnu::always_inline]] inline void cavlc_put_escape(W& w, uint32_t d) {
  const int32_t e = cavlc_escape_growth(d);
  const uint32_t suffix = e == 0 ? d : d - (uint32_t(1) << (12 + e)) + 4096;
  w.put(0, 15 + e);
  w.put((uint32_t(1) << (12 + e)) | suffix, 13 + e);
}

template <class W>
[[gnu::always_inline]] inline void cavlc_put_level0(W& w, uint32_t m, uint32_t negative) {
  const uint32_t c = 2 * (m - 1) + (negative ? 1 : 0);
  if (c < 14)
    w.put(1, int32_t(c) + 1);
  else if (c < 30)
    w.put(0x10 | (c - 14), 19);  // prefix 14: 14 zeros, a one, 4 suffix bits
  else
    cavlc_put_escape(w, c - 30);
}

template <class W>
[[gnu::always_inline]] inline void cavlc_put_level(W& w, uint32_t m, uint32_t negative, int32_t n) {
  const uint32_t c = 2 * (m - 1) + (negative ? 1 : 0);
  if (c < (uint32_t(15) << n)) {
    // The prefix's zeros and its one, then the n suffix bits: at most 21
    // bits in one write.
    const int32_t prefix = int32_t(c >> n);
    w.put((uint32_t(1) << n) | (c & ((1u << n) - 1)), prefix + 1 + n);
  } else {
    cavlc_put_escape(w, c - (uint32_t(15) << n));
  }
}
