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
// coder's run (cabac_run_begin): the range and the bit count, and the
// record's stop_below.
struct avce_cabac_dry_run {
  uint32_t range;
  int32_t bits_left;
  int32_t stop_below;
};
inline avce_cabac_dry_run cabac_run_begin(avce_cabac_dry* d) {
  return {d->c->range, d->c->bits_left, d->stop_below};
}
// A budgeted count past its budget: the residual writers ask inside a block
// too, between its significance map and its levels.
[[gnu::always_inline]] inline bool cabac_run_spent(const avce_cabac_dry_run* r) {
  return r->bits_left < r->stop_below;
}
inline void cabac_run_end(avce_cabac_dry* d, const avce_cabac_dry_run& r) {
  d->c->range = r.range;
  d->c->bits_left = r.bits_left;
}

// One context-coded bin, with the coder's lookups: the state's column of
// rLPS entries is found while the range is still being made by the
// previous bin, and the range reaches the rLPS through one mask. A branch
// takes MPS or LPS, as in the coder (selecting both sides costs more
// instructions than the branch's misses).
[[gnu::always_inline]] inline void cabac_encode_decision(avce_cabac_dry_run* r, int32_t bin,
                                                         uint8_t* state) {
  const uint32_t s = *state;
  const avce_cabac_lps_entry* column = cabac_lps_column(s);
  uint32_t range = r->range - cabac_lps_range(column, r->range);
  *state = cabac_next_state.next[2 * size_t(s) + size_t(uint32_t(bin))];
  // A bin known at compile time tests valMPS on the column's address (bit
  // 2), which the LPS side keeps anyway.
  const uint32_t mps_bit =
      __builtin_constant_p(bin) ? uint32_t(reinterpret_cast<uintptr_t>(column) >> 2) : s;
  if (((uint32_t(bin) ^ mps_bit) & 1) != 0) {
    // The entry also holds the LPS's shift and renormalised range (right
    // for the rLPS of 2 of state 63 too).
    const avce_cabac_lps_entry& t = cabac_lps_entry(column, r->range);
    r->range = t.range;
    r->bits_left -= int32_t(t.shift);
    return;
  }
#if defined(__x86_64__)
  // An MPS leaves at least 128, doubled below 256; the compare's borrow is
  // the bit it costs.
  uint32_t doubled;
  asm("lea (%q[range],%q[range]), %[doubled]\n\t"
      "cmp $256, %[range]\n\t"
      "cmovb %[doubled], %[range]\n\t"
      "sbb $0, %[bits_left]"
      : [range] "+r"(range), [doubled] "=&r"(doubled), [bits_left] "+r"(r->bits_left)
      :
      : "cc");
#else
  const int32_t shift = range < 256;
  range <<= shift;
  r->bits_left -= shift;
#endif
  r->range = range;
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
