#pragma once
// The counting side of the arithmetic coder. A dry run moves the interval
// range and the context states exactly as coding would and charges one bit
// per renormalisation shift, but never forms the low end, resolves a carry
// or writes a byte. The coder's bit position (cabac_bit_count) therefore
// grows by exactly what coding the same bins would add. bits_left may fall
// to zero or below: nothing is ever taken out.
#include <cstdint>

#include "cabac/cabac.h"

// The coder record seen by the shared element and macroblock code: the
// same bins, counted instead of coded (overloads of the coder's calls).
// Since bits_left only ever falls, a count that only has to tell whether
// the macroblock stays within a budget may stop once bits_left is below
// `stop_below`: the bits so far already exceed it, and the rest can only
// add to them. The macroblock writer looks at it between elements and
// residual blocks; what such a count leaves is over the budget but is not
// the macroblock's count.
struct avce_cabac_dry {
  avce_cabac* c;
  int32_t stop_below = INT32_MIN;
};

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

// One context-coded bin: no branch on its value, the MPS/LPS choice a
// select as in the coder; an LPS takes its shift from the table (also right
// for the rLPS of 2 of state 63).
[[gnu::always_inline]] inline void cabac_encode_decision(avce_cabac_dry_run* r, int32_t bin,
                                                         uint8_t* state) {
  // No low end waits on the range here, so the entry's address is left to
  // the compiler to fold (the coder's lookup keeps its two parts apart); the
  // 64-bit indices let both loads take their scale and offset.
  const size_t s = *state;
  const avce_cabac_lps_entry& t = cabac_lps_by_state.e[s][size_t(r->range >> 6) - 4];
  const uint32_t mps_range = r->range - t.lps;
  const int32_t mps_shift = int32_t(mps_range >> 8) ^ 1;
  const bool is_lps = ((size_t(uint32_t(bin)) ^ s) & 1) != 0;
  r->range = is_lps ? uint32_t(t.range) : mps_range << mps_shift;
  r->bits_left -= is_lps ? int32_t(t.shift) : mps_shift;
  *state = cabac_next_state.next[2 * s + size_t(uint32_t(bin))];
}
[[gnu::always_inline]] inline void cabac_encode_bypass(avce_cabac_dry_run* r, int32_t) {
  r->bits_left--;
}
[[gnu::always_inline]] inline void cabac_encode_bypass_mask(avce_cabac_dry_run* r, uint32_t) {
  r->bits_left--;
}
[[gnu::always_inline]] inline void cabac_encode_bypass_bits(avce_cabac_dry_run* r, uint32_t,
                                                            int32_t n) {
  r->bits_left -= n;
}
[[gnu::always_inline]] inline void cabac_encode_terminate(avce_cabac_dry_run* r, int32_t bin) {
  r->range -= 2;
  if (bin) {
    r->bits_left -= 7;
    r->range = 256;
  } else if (r->range < 256) {
    r->bits_left -= 1;
    r->range <<= 1;
  }
}

// Single bins on the record, each a run of one.
inline void cabac_encode_decision(avce_cabac_dry* d, int32_t bin, uint8_t* state) {
  avce_cabac_dry_run r = cabac_run_begin(d);
  cabac_encode_decision(&r, bin, state);
  cabac_run_end(d, r);
}
inline void cabac_encode_bypass(avce_cabac_dry* d, int32_t) { d->c->bits_left--; }
// Terminating bins: 0 narrows the range by 2 and may cost a shift; 1 (only
// before I_PCM) costs the 7 bits of the flush's renormalisation and leaves
// the range the flush leaves.
inline void cabac_encode_terminate(avce_cabac_dry* d, int32_t bin) {
  avce_cabac_dry_run r = cabac_run_begin(d);
  cabac_encode_terminate(&r, bin);
  cabac_run_end(d, r);
}
