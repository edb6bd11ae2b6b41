#pragma once
// The counting side of the arithmetic coder. A dry run moves the interval
// range and the context states exactly as coding would and charges one bit
// per renormalisation shift, but never forms the low end, resolves a carry
// or writes a byte. The coder's bit position (cabac_bit_count) therefore
// grows by exactly what coding the same bins would add. bits_left may fall
// to zero or below: nothing is ever taken out.
#include <cstdint>

#include "cabac/cabac.h"

// One context-coded bin: no branch on its value, the MPS/LPS choice is a
// mask as in the coder.
inline void est_cabac_decision(avce_cabac* c, int32_t bin, uint8_t* state) {
  const uint32_t s = *state;
  const uint32_t range0 = c->range;
  const uint32_t lps = cabac_range_lps[(range0 >> 6) & 3][s >> 1];
  const uint32_t mps_range = range0 - lps;
  const uint32_t mask = 0u - ((uint32_t(bin) ^ s) & 1);
  const uint32_t range = mps_range + ((lps - mps_range) & mask);
  // 8 - floor(log2(range)): also right for the rLPS of 2 of state 63.
  const uint32_t shift = uint32_t(__builtin_clz(range)) - 23;
  *state = cabac_transition[128 + int32_t(s ^ mask)];
  c->range = range << shift;
  c->bits_left -= int32_t(shift);
}

// The coder record seen by the shared element and macroblock code: the
// same bins, counted instead of coded (overloads of the coder's calls).
struct avce_cabac_dry {
  avce_cabac* c;
};

inline void cabac_encode_decision(avce_cabac_dry* d, int32_t bin, uint8_t* state) {
  est_cabac_decision(d->c, bin, state);
}
inline void cabac_encode_bypass(avce_cabac_dry* d, int32_t) { d->c->bits_left--; }
// Terminating bins: 0 narrows the range by 2 and may cost a shift; 1 (only
// before I_PCM) costs the 7 bits of the flush's renormalisation and leaves
// the range the flush leaves.
inline void cabac_encode_terminate(avce_cabac_dry* d, int32_t bin) {
  avce_cabac* c = d->c;
  c->range -= 2;
  if (bin) {
    c->bits_left -= 7;
    c->range = 256;
  } else if (c->range < 256) {
    c->bits_left -= 1;
    c->range <<= 1;
  }
}

// The dry run's interval in registers for the bins of one element, as the
// coder's run (cabac_run_begin): the range and the bit count.
struct avce_cabac_dry_run {
  uint32_t range;
  int32_t bits_left;
};
inline avce_cabac_dry_run cabac_run_begin(avce_cabac_dry* d) {
  return {d->c->range, d->c->bits_left};
}
inline void cabac_run_end(avce_cabac_dry* d, const avce_cabac_dry_run& r) {
  d->c->range = r.range;
  d->c->bits_left = r.bits_left;
}

inline void cabac_encode_decision(avce_cabac_dry_run* r, int32_t bin, uint8_t* state) {
  const uint32_t s = *state;
  const uint32_t lps = cabac_lps_by_state.lps[s][(r->range >> 6) & 3];
  const uint32_t mps_range = r->range - lps;
  const uint32_t is_lps = (uint32_t(bin) ^ s) & 1;
  const uint32_t range = is_lps ? lps : mps_range;
  const int32_t shift = __builtin_clz(range) - 23;
  *state = cabac_transition[128 + int32_t(s ^ (0u - is_lps))];
  r->range = range << shift;
  r->bits_left -= shift;
}
inline void cabac_encode_bypass(avce_cabac_dry_run* r, int32_t) { r->bits_left--; }
inline void cabac_encode_bypass_bits(avce_cabac_dry_run* r, uint32_t, int32_t n) {
  r->bits_left -= n;
}
inline void cabac_encode_terminate(avce_cabac_dry_run* r, int32_t bin) {
  r->range -= 2;
  if (bin) {
    r->bits_left -= 7;
    r->range = 256;
  } else if (r->range < 256) {
    r->bits_left -= 1;
    r->range <<= 1;
  }
}
