#pragma once
// The bins of one residual block on a coder's run (avce_cabac_run, or the
// dry run's avce_cabac_dry_run), one copy per block category, so that the
// slot groups, the scan's first and last positions and the choice of
// context increments are constants. The macroblock writer runs a whole
// macroblock's residual on one run through these; cabac_write_residual is
// the same on a run of its own.
#include <cstdint>

#include "cabac/cabac_contexts.h"

// The Exp-Golomb suffix of order k as bypass bins: a unary prefix of
// `ones` ones and its closing zero, then the rest in k bits, k grown by one
// per prefix bin; each part in one group of bins. A `sign` of 0 or 1 adds
// one more bypass bin to the rest (the sign of a vector difference).
template <class R>
[[gnu::always_inline]] inline void cabac_eg_suffix_bins(R* r, int32_t k, uint32_t v,
                                                        int32_t sign = -1) {
  int32_t ones = 0;
  while (v >= (1u << k)) {
    v -= 1u << k;
    k++;
    ones++;
  }
  cabac_encode_bypass_bits(r, uint32_t((uint64_t(1) << (ones + 1)) - 2), ones + 1);
  if (sign >= 0) {
    cabac_encode_bypass_bits(r, uint32_t(uint64_t(v) << 1 | uint32_t(sign)), k + 1);
  } else if (k) {
    cabac_encode_bypass_bits(r, v, k);
  }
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
    cabac_encode_decision(r, count != 0, ctx + g.cbf + cbf_inc);
    if (!count) return;
  }
  const int32_t off = field ? g.field_offset : 0;
  uint8_t* sig = ctx + g.sig + off;
  uint8_t* last = ctx + g.last + off;
  // significant_coeff_flag and last_significant_coeff_flag over the scan:
  // no flags at the last position, which is significant when reached.
  constexpr int32_t first = Cat == 1 || Cat == 4 ? 1 : 0;
  const int32_t end = Cat == 3 ? dc_last : Cat == 5 ? 63 : 15;
  const uint8_t* sig8 = field ? cabac_sig8x8_field : cabac_sig8x8_frame;
  const auto sig_inc = [&](int32_t pos) -> int32_t {
    if constexpr (Cat == 3) return dc_inc[pos];
    if constexpr (Cat == 5) return sig8[pos];
    return pos;
  };
  const auto last_inc = [&](int32_t pos) -> int32_t {
    if constexpr (Cat == 3) return dc_inc[pos];
    if constexpr (Cat == 5) return cabac_last8x8[pos];
    return pos;
  };
  int32_t pos = first;
  for (uint32_t i = 0; i < count; i++) {
    for (uint32_t z = entries[i] >> 24; z; z--, pos++)
      cabac_encode_decision(r, 0, sig + sig_inc(pos));
    if (pos != end) {
      cabac_encode_decision(r, 1, sig + sig_inc(pos));
      cabac_encode_decision(r, i + 1 == count, last + last_inc(pos));
    }
    pos++;
  }
  // coeff_abs_level_minus1: the first bin's increment counts the trailing
  // ones seen (4 once a level above 1 was), the rest's the levels above 1.
  uint8_t* level = ctx + g.level;
  constexpr int32_t gt1_cap = Cat == 3 ? 3 : 4;
  int32_t e = 1, gt1 = 0;
  for (uint32_t i = count; i-- > 0;) {
    const uint32_t a = entries[i] & 0xFFFF;
    cabac_encode_decision(r, a > 1, level + (e < 4 ? e : 4));
    if (a > 1) {
      cabac_level_rest_bins(r, level + 5 + (gt1 < gt1_cap ? gt1 : gt1_cap), a - 2);
      e = 0;
      gt1++;
    } else if (e) {
      e++;
    }
    cabac_encode_bypass(r, (entries[i] >> 16) & 0xFF);
  }
}
