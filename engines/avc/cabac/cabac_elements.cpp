/*
 * Turns the syntax elements of a macroblock into bins and codes them in bitstream order. Each
 * writer begins a run from the coder, passes it to one or more bin helpers and ends the run back
 * into the coder, so the bins of one call share a single run. The helpers pick a context state for
 * each context-coded bin; which state is used often depends on the bins already sent, so bin order
 * and slot choice must change together. The context array is the shared state, laid out per slice
 * type, so it must have been initialised for the slice type being coded.
 */
#include "cabac/cabac_elements.h"

#include "cabac/cabac_contexts.h"
#include "cabac/cabac_element_bins.h"
#include "cabac/cabac_residual_bins.h"
#include "estimate/cabac_dry_run.h"

namespace {

// The bins of each element on the coder's run (its interval in registers),
// R the run of the arithmetic coder or of the dry run.
template <class R>
[[gnu::always_inline]] inline void mvd_bins(R* r, uint8_t* ctx, int32_t base, int32_t abs_sum,
                                            int32_t mvd) {
  uint8_t* s = ctx + base;
  // The neighbours' sum picks the first bin's slot: 0..2 takes slot 0, 3..32 slot 1, 33 and up
  // slot 2.
  const int32_t first = abs_sum < 3 ? 0 : abs_sum <= 32 ? 1 : 2;
  // Negating in 64 bits keeps the most negative int32_t from overflowing.
  const uint32_t a = mvd < 0 ? uint32_t(-int64_t(mvd)) : uint32_t(mvd);
  if (a == 0) {
    cabac_encode_decision(r, 0, s + first);
    return;
  }
  cabac_encode_decision(r, 1, s + first);
  // Truncated unary prefix with a limit of 9. Bin b takes slot b + 2, held at 6 from the fifth bin
  // on. For a = 3 the ones go to `first`, 3 and 4 and the closing zero to 5.
  const uint32_t prefix = a < 9 ? a : 9;
  for (uint32_t b = 1; b < prefix; b++) cabac_encode_decision(r, 1, s + (b + 2 < 6 ? b + 2 : 6));
  // Below 9 a zero closes the prefix and the sign follows in bypass. From 9 on, nine ones without
  // a zero announce the suffix, so a = 9 sends a suffix value of 0.
  if (a < 9) {
    cabac_encode_decision(r, 0, s + (prefix + 2 < 6 ? prefix + 2 : 6));
    cabac_encode_bypass(r, mvd < 0);
  } else {
    // The sign rides in the suffix's last group.
    cabac_eg_suffix_bins(r, 3, a - 9, mvd < 0);
  }
}

// Plain unary: `value` ones and a closing zero. Value 2 sends 1 at slot `inc`, 1 at slot 4 and 0
// at slot 5; value 0 sends just the zero at `inc`.
template <class R>
[[gnu::always_inline]] inline void ref_idx_bins(R* r, uint8_t* ctx, int32_t inc, int32_t value) {
  uint8_t* s = ctx + cabac_slot_ref_idx;
  for (int32_t b = 0; b <= value; b++)
    cabac_encode_decision(r, b < value, s + (b == 0 ? inc : b == 1 ? 4 : 5));
}

template <class R>
[[gnu::always_inline]] inline void pred_mode_bins(R* r, uint8_t* ctx, int32_t code) {
  // A negative code means the predicted mode is used: the flag alone is sent, with no remaining
  // mode.
  if (code < 0) {
    cabac_encode_decision(r, 1, ctx + cabac_slot_pred_flag);
    return;
  }
  cabac_encode_decision(r, 0, ctx + cabac_slot_pred_flag);
  // Lowest bit first, all three at one slot: code 6 goes out as 0, 1, 1.
  for (int32_t i = 0; i < 3; i++)
    cabac_encode_decision(r, (code >> i) & 1, ctx + cabac_slot_rem_mode);
}

// Truncated unary with a maximum of 3: mode 2 sends 1, 1, 0 and mode 3 sends 1, 1, 1, needing no
// closing zero. Only the first bin depends on the neighbours; the later ones share slot 3.
template <class R>
[[gnu::always_inline]] inline void chroma_mode_bins(R* r, uint8_t* ctx, int32_t inc, int32_t mode) {
  uint8_t* s = ctx + cabac_slot_chroma_mode;
  cabac_encode_decision(r, mode != 0, s + inc);
  if (mode == 0) return;
  cabac_encode_decision(r, mode != 1, s + 3);
  if (mode == 1) return;
  cabac_encode_decision(r, mode != 2, s + 3);
}

// The bins of an I macroblock type after its first (I slices) or after the
// prefix (P and B slices): `first` the slot of the bin telling I_NxN from
// the rest, `s3`, `s4`, `s5` the slots of the 16x16 bins.
template <class R>
[[gnu::always_inline]] inline void intra_suffix(R* r, uint8_t* ctx, int32_t first, int32_t s_luma,
                                                int32_t s_chroma, int32_t s_chroma2,
                                                int32_t s_mode1, int32_t s_mode0, int32_t shape,
                                                int32_t cbp, int32_t i16_mode) {
  if (shape & 0x40) {
    cabac_encode_decision(r, 0, ctx + first);
    return;
  }
  cabac_encode_decision(r, 1, ctx + first);
  // This shape is told from the 16x16 types by the terminate bin alone, so it sends no pattern or
  // mode. The 16x16 types must send that bin too, as 0.
  if (shape == 0x82) {
    cabac_encode_terminate(r, 1);
    return;
  }
  cabac_encode_terminate(r, 0);
  // The pattern is part of the 16x16 type: one bin for luma, then one or two for chroma. A cbp of
  // 0x2F sends 1, 1, 1, one of 0x10 sends 0, 1, 0.
  const int32_t chroma = cbp >> 4;
  cabac_encode_decision(r, (cbp & 15) != 0, ctx + s_luma);
  cabac_encode_decision(r, chroma != 0, ctx + s_chroma);
  if (chroma) cabac_encode_decision(r, chroma == 2, ctx + s_chroma2);
  cabac_encode_decision(r, (i16_mode >> 1) & 1, ctx + s_mode1);
  cabac_encode_decision(r, i16_mode & 1, ctx + s_mode0);
}

// Sends the low n bits of `value`, highest first, all adapting the same state.
template <class R>
[[gnu::always_inline]] inline void bits(R* r, uint8_t* s, uint32_t value, int32_t n) {
  while (n--) cabac_encode_decision(r, (value >> n) & 1, s);
}

template <class R>
[[gnu::always_inline]] inline void mb_type_i_bins(R* r, uint8_t* ctx, int32_t inc, int32_t shape,
                                                  int32_t cbp, int32_t i16_mode) {
  intra_suffix(r, ctx, 3 + inc, 6, 7, 8, 9, 10, shape, cbp, i16_mode);
}

template <class R>
[[gnu::always_inline]] inline void mb_type_pb_bins(R* r, uint8_t* ctx, int32_t slice_type,
                                                   int32_t inc, int32_t shape, int32_t cbp,
                                                   int32_t i16_mode, int32_t dir0, int32_t dir1) {
  // Either of the two top bits marks an intra shape; the partition bits are then not looked at.
  const bool intra = (shape & 0xC0) != 0;
  if (slice_type == 0) {
    if (intra) {
      cabac_encode_decision(r, 1, ctx + 6);
      // Slot 9 is shared on purpose: it serves the first bin of the intra suffix here and the last
      // bin of the 16x8 and 8x16 types below.
      intra_suffix(r, ctx, 9, 3, 4, 4, 5, 5, shape, cbp, i16_mode);
      return;
    }
    cabac_encode_decision(r, 0, ctx + 6);
    // After the leading 0, the partitions send 0, 0 for 16x16, 0, 1 for 8x8, 1, 0 for 8x16 and 1,
    // 1 for 16x8. The slot of the last bin, 8 or 9, follows from the bin before it.
    const int32_t part = shape & 0x07;  // 16x16 (4), 16x8 (1), 8x16 (2), 8x8 (3)
    if (part == 4 || part == 3) {
      cabac_encode_decision(r, 0, ctx + 7);
      cabac_encode_decision(r, part == 3, ctx + 8);
    } else {
      cabac_encode_decision(r, 1, ctx + 7);
      cabac_encode_decision(r, part == 1, ctx + 9);
    }
    return;
  }
  uint8_t* s11 = ctx + 11;
  // This shape is the single-bin type of B slices, so it must be handled before the partition bits
  // are read.
  if (shape == 0x08) {
    cabac_encode_decision(r, 0, ctx + 6 + inc);
    return;
  }
  cabac_encode_decision(r, 1, ctx + 6 + inc);
  if (intra) {
    cabac_encode_decision(r, 1, ctx + 9);
    cabac_encode_decision(r, 1, ctx + 10);
    bits(r, s11, 0x5, 3);  // 1, 0, 1
    intra_suffix(r, ctx, 11, 3, 4, 4, 5, 5, shape, cbp, i16_mode);
    return;
  }
  if ((shape & 0x07) == 4) {
    // One list sends 1, 0 and the list number; both lists send 1, 1, 0, 0, 0, 0.
    if (dir0 != 2) {
      cabac_encode_decision(r, 0, ctx + 9);
      cabac_encode_decision(r, dir0, s11);
    } else {
      cabac_encode_decision(r, 1, ctx + 9);
      cabac_encode_decision(r, 0, ctx + 10);
      bits(r, s11, 0, 3);
    }
    return;
  }
  if ((shape & 0x07) == 3) {
    cabac_encode_decision(r, 1, ctx + 9);
    cabac_encode_decision(r, 1, ctx + 10);
    bits(r, s11, 0x7, 3);
    return;
  }
  // 16x8 and 8x16: the standard's mb_type value from the two directions.
  static const int8_t k_of[3][3] = {{0, 2, 4}, {3, 1, 5}, {6, 7, 8}};
  // 8x16 follows 16x8 in each pair of values, which gives m a range of 4..21. An 8x16 block with
  // directions 0 and 1 has k_of 2 and m = 4 + 1 + 4 = 9, sent as 1, 1, 0 and then 6 in three bits.
  const int32_t m = 4 + ((shape & 0x07) == 2) + 2 * k_of[dir0][dir1];
  cabac_encode_decision(r, 1, ctx + 9);
  if (m <= 10) {
    cabac_encode_decision(r, 0, ctx + 10);
    bits(r, s11, uint32_t(m - 3), 3);
  } else if (m == 11) {
    cabac_encode_decision(r, 1, ctx + 10);
    bits(r, s11, 0x6, 3);
  } else {
    cabac_encode_decision(r, 1, ctx + 10);
    // Values 12..21 become 0..9 in four bits. Their first three bits run from 000 to 100, which
    // keeps them apart from 101 (intra), 110 (m = 11) and 111 (8x8).
    bits(r, s11, uint32_t(m + 4) & 15, 4);
  }
}

template <class R>
[[gnu::always_inline]] inline void sub_mb_type_bins(R* r, uint8_t* ctx, int32_t slice_type,
                                                    int32_t code) {
  uint8_t* s = ctx + cabac_slot_sub_mb_type;
  // Width and height codes: 1 for 8 samples, 0 for 4.
  const int32_t w8 = (code >> 4) & 1, h8 = (code >> 2) & 1;
  const int32_t shape = w8 && h8 ? 0 : w8 ? 1 : h8 ? 2 : 3;  // 8x8, 8x4, 4x8, 4x4
  if (slice_type == 0) {
    // Bin strings by shape: 8x8 is 1, 8x4 is 0, 0, 4x8 is 0, 1, 1 and 4x4 is 0, 1, 0. Bin i uses
    // slot i.
    static const uint8_t bins[4][3] = {{1}, {0, 0}, {0, 1, 1}, {0, 1, 0}};
    static const uint8_t len[4] = {1, 2, 3, 3};
    for (int32_t i = 0; i < len[shape]; i++) cabac_encode_decision(r, bins[shape][i], s + i);
    return;
  }
  // In B slices this bit overrides the size and direction bits, and a single 0 is the whole
  // element.
  if (code & 0x80) {
    cabac_encode_decision(r, 0, s);
    return;
  }
  // The standard's B sub_mb_type 1..12 and its bin strings after the first 1.
  const int32_t dir = (code & 3) == 3 ? 2 : (code & 3) == 2 ? 1 : 0;
  // Rows follow `shape`, columns the direction. Code 0x17 is 8x8 using both lists, so type 3, sent
  // as 1, 1, 0, 0, 0.
  static const int8_t type_of[4][3] = {{1, 2, 3}, {4, 6, 8}, {5, 7, 9}, {10, 11, 12}};
  const int32_t t = type_of[shape][dir];
  static const uint8_t strings[13][5] = {
      {},
      {0, 0},
      {0, 1},
      {1, 0, 0, 0},
      {1, 0, 0, 1},
      {1, 0, 1, 0},
      {1, 0, 1, 1},
      {1, 1, 0, 0, 0},
      {1, 1, 0, 0, 1},
      {1, 1, 0, 1, 0},
      {1, 1, 0, 1, 1},
      {1, 1, 1, 0},
      {1, 1, 1, 1},
  };
  static const uint8_t lengths[13] = {0, 2, 2, 4, 4, 4, 4, 5, 5, 5, 5, 4, 4};
  cabac_encode_decision(r, 1, s);
  const uint8_t* b = strings[t];
  cabac_encode_decision(r, b[0], s + 1);
  // The third bin's slot depends on the second: 2 after a one, 3 after a zero. The remaining bins
  // stay at 3.
  if (lengths[t] > 1) cabac_encode_decision(r, b[1], s + (b[0] ? 2 : 3));
  for (int32_t i = 2; i < lengths[t]; i++) cabac_encode_decision(r, b[i], s + 3);
}

}  // namespace

// Each element on its own run, begun from and ended into the record.
template <class C>
void cabac_write_eg_suffix(C* c, int32_t k, uint32_t v) {
  auto r = cabac_run_begin(c);
  cabac_eg_suffix_bins(&r, k, v);
  cabac_run_end(c, r);
}

template <class C>
void cabac_write_abs_level_rest(C* c, uint8_t* __restrict state, uint32_t v) {
  auto r = cabac_run_begin(c);
  cabac_level_rest_bins(&r, state, v);
  cabac_run_end(c, r);
}

// A delta of -1 maps to k = 2 and sends 1, 1, 0; a delta of 1 maps to k = 1 and sends 1, 0.
template <class C>
void cabac_write_mb_qp_delta(C* c, uint8_t* ctx, int32_t delta, int32_t prev_nonzero) {
  auto r = cabac_run_begin(c);
  qp_delta_bins(&r, ctx, delta, prev_nonzero);
  cabac_run_end(c, r);
}

template <class C>
void cabac_write_mvd(C* c, uint8_t* ctx, int32_t base, int32_t abs_sum, int32_t mvd) {
  auto r = cabac_run_begin(c);
  mvd_bins(&r, ctx, base, abs_sum, mvd);
  cabac_run_end(c, r);
}

template <class C>
void cabac_write_mvd_pair(C* c, uint8_t* ctx, int32_t abs_sum_x, int32_t abs_sum_y, int32_t dx,
                          int32_t dy) {
  auto r = cabac_run_begin(c);
  mvd_bins(&r, ctx, cabac_slot_mvd_x, abs_sum_x, dx);
  mvd_bins(&r, ctx, cabac_slot_mvd_y, abs_sum_y, dy);
  cabac_run_end(c, r);
}

template <class C>
void cabac_write_ref_idx(C* c, uint8_t* ctx, int32_t inc, int32_t value) {
  auto r = cabac_run_begin(c);
  ref_idx_bins(&r, ctx, inc, value);
  cabac_run_end(c, r);
}

template <class C>
void cabac_write_intra_pred_mode(C* c, uint8_t* ctx, int32_t code) {
  auto r = cabac_run_begin(c);
  pred_mode_bins(&r, ctx, code);
  cabac_run_end(c, r);
}

template <class C>
void cabac_write_intra_pred_modes(C* c, uint8_t* ctx, const int8_t* codes, int32_t step) {
  auto r = cabac_run_begin(c);
  // `step` must be positive, or the loop does not advance. Step 4 reads codes 0, 4, 8 and 12.
  for (int32_t i = 0; i < 16; i += step) pred_mode_bins(&r, ctx, codes[i]);
  cabac_run_end(c, r);
}

template <class C>
void cabac_write_chroma_pred_mode(C* c, uint8_t* ctx, int32_t inc, int32_t mode) {
  auto r = cabac_run_begin(c);
  chroma_mode_bins(&r, ctx, inc, mode);
  cabac_run_end(c, r);
}

// For k = 3 both neighbours are bits 2 and 1 of `cbp`, so the pattern must already hold the lower
// blocks' final bits.
template <class C>
void cabac_write_cbp_bin(C* c, uint8_t* ctx, int32_t k, int32_t cbp, int32_t nb_luma) {
  auto r = cabac_run_begin(c);
  cbp_luma_bin(&r, ctx, k, cbp, nb_luma);
  cabac_run_end(c, r);
}

template <class C>
void cabac_write_cbp(C* c, uint8_t* ctx, int32_t cbp, int32_t nb_luma, int32_t cbp_a, int32_t cbp_b,
                     bool chroma) {
  auto r = cabac_run_begin(c);
  cbp_bins(&r, ctx, cbp, nb_luma, cbp_a, cbp_b, chroma);
  cabac_run_end(c, r);
}

template <class C>
void cabac_write_mb_type_i(C* c, uint8_t* ctx, int32_t inc, int32_t shape, int32_t cbp,
                           int32_t i16_mode) {
  auto r = cabac_run_begin(c);
  mb_type_i_bins(&r, ctx, inc, shape, cbp, i16_mode);
  cabac_run_end(c, r);
}

// The directions are read only for B slice partitions other than 8x8, where they index a table and
// must be 0..2. `cbp` and `i16_mode` matter only for intra 16x16.
template <class C>
void cabac_write_mb_type_pb(C* c, uint8_t* ctx, int32_t slice_type, int32_t inc, int32_t shape,
                            int32_t cbp, int32_t i16_mode, int32_t dir0, int32_t dir1) {
  auto r = cabac_run_begin(c);
  mb_type_pb_bins(&r, ctx, slice_type, inc, shape, cbp, i16_mode, dir0, dir1);
  cabac_run_end(c, r);
}

template <class C>
void cabac_write_sub_mb_type(C* c, uint8_t* ctx, int32_t slice_type, int32_t code) {
  auto r = cabac_run_begin(c);
  sub_mb_type_bins(&r, ctx, slice_type, code);
  cabac_run_end(c, r);
}

template <class C>
void cabac_write_residual(C* c, uint8_t* __restrict ctx, int32_t cat, int32_t field,
                          const uint32_t* entries, uint32_t count, int32_t cbf_inc,
                          const uint8_t* dc_inc, int32_t dc_last) {
  auto r = cabac_run_begin(c);
  // The category becomes a template argument, so each case gets code specialised for its block
  // kind. Category 5 arrives through the default, as would a value outside 0..4.
  switch (cat) {
    case 0:
      cabac_residual_bins<0>(&r, ctx, field, entries, count, cbf_inc, dc_inc, dc_last);
      break;
    case 1:
      cabac_residual_bins<1>(&r, ctx, field, entries, count, cbf_inc, dc_inc, dc_last);
      break;
    case 2:
      cabac_residual_bins<2>(&r, ctx, field, entries, count, cbf_inc, dc_inc, dc_last);
      break;
    case 3:
      cabac_residual_bins<3>(&r, ctx, field, entries, count, cbf_inc, dc_inc, dc_last);
      break;
    case 4:
      cabac_residual_bins<4>(&r, ctx, field, entries, count, cbf_inc, dc_inc, dc_last);
      break;
    default:
      cabac_residual_bins<5>(&r, ctx, field, entries, count, cbf_inc, dc_inc, dc_last);
      break;
  }
  cabac_run_end(c, r);
}

// Both coders run the same binarisation: the arithmetic coder, and the dry
// run that only counts.
#define CABAC_ELEMENTS_FOR(C)                                                                     \
  template void cabac_write_eg_suffix(C*, int32_t, uint32_t);                                     \
  template void cabac_write_abs_level_rest(C*, uint8_t*, uint32_t);                               \
  template void cabac_write_mb_qp_delta(C*, uint8_t*, int32_t, int32_t);                          \
  template void cabac_write_mvd(C*, uint8_t*, int32_t, int32_t, int32_t);                         \
  template void cabac_write_mvd_pair(C*, uint8_t*, int32_t, int32_t, int32_t, int32_t);           \
  template void cabac_write_ref_idx(C*, uint8_t*, int32_t, int32_t);                              \
  template void cabac_write_intra_pred_mode(C*, uint8_t*, int32_t);                               \
  template void cabac_write_intra_pred_modes(C*, uint8_t*, const int8_t*, int32_t);               \
  template void cabac_write_chroma_pred_mode(C*, uint8_t*, int32_t, int32_t);                     \
  template void cabac_write_cbp_bin(C*, uint8_t*, int32_t, int32_t, int32_t);                     \
  template void cabac_write_cbp(C*, uint8_t*, int32_t, int32_t, int32_t, int32_t, bool);          \
  template void cabac_write_mb_type_i(C*, uint8_t*, int32_t, int32_t, int32_t, int32_t);          \
  template void cabac_write_mb_type_pb(C*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, \
                                       int32_t, int32_t);                                         \
  template void cabac_write_sub_mb_type(C*, uint8_t*, int32_t, int32_t);                          \
  template void cabac_write_residual(C*, uint8_t*, int32_t, int32_t, const uint32_t*, uint32_t,   \
                                     int32_t, const uint8_t*, int32_t);

// The template bodies are visible only in this source file, so callers elsewhere link against
// these instantiations. A new writer has to be added to the macro's list, or its callers will fail
// to link.
CABAC_ELEMENTS_FOR(avce_cabac)
CABAC_ELEMENTS_FOR(avce_cabac_dry)
