#pragma once
// The bins of one residual block on a coder's run (avce_cabac_run, or the
// dry run's avce_cabac_dry_run), one copy per block category, so that the
// slot groups, the scan's first and last positions and the choice of
// context increments are constants. The macroblock writer runs a whole
// macroblock's residual on one run through these; cabac_write_residual is
// the same on a run of its own.
#include <cstddef>
#include <cstdint>

#include "cabac/cabac_contexts.h"

// The Exp-Golomb suffix of order k as bypass bins: a unary prefix of
// `ones` ones and its closing zero, then the rest in k bits, k grown by one
// per prefix bin. A `sign` of 0 or 1 adds one more bypass bin to the rest
// (the sign of a vector difference). The prefix's length comes from the
// top bit of v + 2^k, which is bit k + ones with the rest below it, rather
// than from a loop that steps k up one prefix bin at a time. Prefix and
// rest go as one group of bins when they fit in 32, as every level and
// vector difference of 8-bit video does.
template <class R>
[[gnu::always_inline]] inline void cabac_eg_suffix_bins(R* r, int32_t k, uint32_t v,
                                                        int32_t sign = -1) {
  const uint64_t x = uint64_t(v) + (uint64_t(1) << k);
  const int32_t n = 63 - __builtin_clzll(x);
  const int32_t ones = n - k;
  const uint64_t rest = x ^ (uint64_t(1) << n);
  const int32_t tail = sign >= 0 ? n + 1 : n;
  const uint64_t tail_bits = sign >= 0 ? rest << 1 | uint32_t(sign) : rest;
  const int32_t length = ones + 1 + tail;
  if (length <= 32) [[likely]] {
    const uint64_t prefix = ((uint64_t(1) << ones) - 1) << (tail + 1);
    cabac_encode_bypass_bits(r, uint32_t(prefix | tail_bits), length);
    return;
  }
  cabac_encode_bypass_bits(r, uint32_t((uint64_t(1) << (ones + 1)) - 2), ones + 1);
  cabac_encode_bypass_bits(r, uint32_t(tail_bits), tail);
}

// The unary rest of coeff_abs_level_minus1 after its first bin, all at
// `state`: v < 13: v ones and a zero; else 13 ones and v - 13 in order-0
// Exp-Golomb. The state stays in a register meanwhile.
template <class R>
[[gnu::always_inline]] inline void cabac_level_rest_bins(R* r, uint8_t* __restrict state,
                                                         uint32_t v) {
  uint8_t s = *state;
  const uint32_t ones = v < 13 ? v : 13;
  for (uint32_t i = 0; i < ones; i++) cabac_encode_decision(r, 1, &s);
  if (v < 13) {
    cabac_encode_decision(r, 0, &s);
    *state = s;
  } else {
    *state = s;
    cabac_eg_suffix_bins(r, 0, v - 13);
  }
}

// The context increments of coeff_abs_level_minus1 as a walk over eight
// nodes: nodes 0..3 while no level above 1 was coded (one to four or more
// trailing ones seen), nodes 4..7 after one to four or more were. Chroma DC
// blocks cap the rest's increment one lower.
struct cabac_level_node_table {
  uint8_t first_inc[8];  // the first bin's increment
  uint8_t rest_inc[8];   // the rest's, counted from the first bin's slot
  uint8_t after_one[8];  // the next node after a level of 1
  uint8_t after_big[8];  // the next node after a level above 1
};
inline constexpr cabac_level_node_table cabac_level_nodes_any = {{1, 2, 3, 4, 0, 0, 0, 0},
                                                                 {5, 5, 5, 5, 6, 7, 8, 9},
                                                                 {1, 2, 3, 3, 4, 5, 6, 7},
                                                                 {4, 4, 4, 4, 5, 6, 7, 7}};
inline constexpr cabac_level_node_table cabac_level_nodes_chroma_dc = {{1, 2, 3, 4, 0, 0, 0, 0},
                                                                       {5, 5, 5, 5, 6, 7, 8, 8},
                                                                       {1, 2, 3, 3, 4, 5, 6, 6},
                                                                       {4, 4, 4, 4, 5, 6, 6, 6}};

// One residual block of category Cat (0 Intra 16x16 DC, 1 Intra 16x16 AC,
// 2 luma 4x4, 3 chroma DC, 4 chroma AC, 5 luma 8x8) from its entries
// (|level|, sign, zeros before it, in scan order): coded_block_flag at
// increment `cbf_inc` (none for 8x8 blocks), the significance map, then
// the levels and signs in reverse scan order. `dc_inc` and `dc_last` are
// the chroma DC increments and last position.
template <int Cat, class R>
[[gnu::always_inline]] inline void cabac_residual_bins(R* r, uint8_t* __restrict ctx, int32_t field,
                                                       const uint32_t* entries, uint32_t count,
                                                       int32_t cbf_inc, const uint8_t* dc_inc,
                                                       int32_t dc_last) {
  constexpr avce_cabac_residual_slots g = cabac_residual_slots[Cat];
  if constexpr (Cat != 5) {
    // coded_block_flag as a constant bin on each side.
    if (!count) {
      cabac_encode_decision(r, 0, ctx + g.cbf + cbf_inc);
      return;
    }
    cabac_encode_decision(r, 1, ctx + g.cbf + cbf_inc);
  } else if (!count) {
    return;  // an 8x8 block without levels codes nothing
  }
  const int32_t off = field ? g.field_offset : 0;
  uint8_t* sig = ctx + g.sig + off;
  uint8_t* last = ctx + g.last + off;
  // significant_coeff_flag and last_significant_coeff_flag over the scan:
  // no flags at the last position, which is significant when reached.
  constexpr int32_t first = Cat == 1 || Cat == 4 ? 1 : 0;
  const int32_t end = Cat == 3 ? dc_last : Cat == 5 ? 63 : 15;
  // Every entry but the last lies before the end position, so only the
  // last one tests it, and the last flags' bins are constants.
  const uint32_t* const last_entry = entries + count - 1;
  if constexpr (Cat != 3 && Cat != 5) {
    // The increment is the position: one pointer walks the significance
    // slots, the last flags' slots a fixed distance away.
    uint8_t* s = sig + first;
    const ptrdiff_t to_last = last - sig;
    for (const uint32_t* e = entries;; e++) {
      for (uint8_t* const run_end = s + (*e >> 24); s != run_end; s++)
        cabac_encode_decision(r, 0, s);
      if (e == last_entry) break;
      cabac_encode_decision(r, 1, s);
      cabac_encode_decision(r, 0, s + to_last);
      s++;
    }
    if (s != sig + end) {
      cabac_encode_decision(r, 1, s);
      cabac_encode_decision(r, 1, s + to_last);
    }
  } else {
    // The increments from tables by position.
    const uint8_t* sig_inc = Cat == 3 ? dc_inc : field ? cabac_sig8x8_field : cabac_sig8x8_frame;
    const uint8_t* last_inc = Cat == 3 ? dc_inc : cabac_last8x8;
    int32_t pos = 0;
    for (const uint32_t* e = entries;; e++) {
      for (uint32_t z = *e >> 24; z; z--, pos++) cabac_encode_decision(r, 0, sig + sig_inc[pos]);
      if (e == last_entry) break;
      cabac_encode_decision(r, 1, sig + sig_inc[pos]);
      cabac_encode_decision(r, 0, last + last_inc[pos]);
      pos++;
    }
    if (pos != end) {
      cabac_encode_decision(r, 1, sig + sig_inc[pos]);
      cabac_encode_decision(r, 1, last + last_inc[pos]);
    }
  }
  // A count over its budget need not go on to the levels.
  if (cabac_run_spent(r)) return;
  // coeff_abs_level_minus1: the first bin's increment counts the trailing
  // ones seen (4 once a level above 1 was), the rest's the levels above 1;
  // both follow one node of a walk (cabac_level_node_table).
  uint8_t* level = ctx + g.level;
  constexpr const cabac_level_node_table& nodes =
      Cat == 3 ? cabac_level_nodes_chroma_dc : cabac_level_nodes_any;
  uint32_t node = 0;
  for (const uint32_t* e = last_entry + 1; e-- != entries;) {
    const uint32_t a = *e & 0xFFFF;
    // The first bin on each side of the branch, a constant there.
    if (a > 1) {
      cabac_encode_decision(r, 1, level + nodes.first_inc[node]);
      cabac_level_rest_bins(r, level + nodes.rest_inc[node], a - 2);
      node = nodes.after_big[node];
    } else {
      cabac_encode_decision(r, 0, level + nodes.first_inc[node]);
      node = nodes.after_one[node];
    }
    // The sign, from the entry's negative flag (0 or 1 in bit 16) spread
    // into a mask.
    cabac_encode_bypass_mask(r, uint32_t(int32_t(*e << 15) >> 31));
  }
}
