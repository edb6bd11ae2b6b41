#include "cabac/cabac_macroblock.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "avce_coded_picture.h"
#include "cabac/cabac_contexts.h"
#include "cabac/cabac_element_bins.h"
#include "cabac/cabac_elements.h"
#include "cabac/cabac_residual_bins.h"
#include "estimate/cabac_dry_run.h"
#include "picture/picture_encoder.h"
#include "residual/coeff_area.h"
#include "residual/residual_coders.h"

namespace {

// Raster position of the luma 4x4 block of each luma4x4BlkIdx.
constexpr uint8_t blk_x[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t blk_y[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

// C: the arithmetic coder, or the dry run that counts the same bins.
template <class C>
struct writer {
  avce_picture_encoder* pe;
  avce_macroblock& mb;
  C* c;
  uint8_t* ctx;
  const avce_coeffs* co;
};

// A plane's coded-block cache as one word, row j bit k at bit 8 j + k: row
// 0 the upper neighbours' flags, bit 0 of rows 1..4 the left ones', bits
// 1..4 of rows 1..4 the macroblock's own. Read and written whole, so that
// each block's read takes the previous block's write from the store.
uint64_t cbf_rows(const avce_macroblock& mb, int32_t p) {
  uint64_t rows;
  std::memcpy(&rows, mb.cbf_cache[p], 8);
  return rows;
}
void set_cbf_rows(avce_macroblock& mb, int32_t p, uint64_t rows) {
  std::memcpy(mb.cbf_cache[p], &rows, 8);
}
// The bit of the 4x4 block (x, y); its left neighbour's is one below, the
// upper one's eight below.
constexpr int32_t cbf_bit(int32_t x, int32_t y) { return 8 * y + x + 9; }
// The bits of the luma blocks by luma4x4BlkIdx.
constexpr std::array<uint8_t, 16> luma_cbf_bit = [] {
  std::array<uint8_t, 16> bits{};
  for (int32_t i = 0; i < 16; i++) bits[size_t(i)] = uint8_t(cbf_bit(blk_x[i], blk_y[i]));
  return bits;
}();

// A budgeted count past its budget (avce_cabac_dry::stop_below), on the
// run `r` or, outside runs, on the coder record; never for the coder. The
// writers below ask between elements and residual blocks and return early.
template <class C, class R>
[[gnu::always_inline]] inline bool spent(const writer<C>& w, const R& r) {
  if constexpr (std::is_same_v<C, avce_cabac_dry>)
    return r.bits_left < w.c->stop_below;
  else
    return false;
}
template <class C>
[[gnu::always_inline]] inline bool spent(const writer<C>& w) {
  if constexpr (std::is_same_v<C, avce_cabac_dry>)
    return w.c->c->bits_left < w.c->stop_below;
  else
    return false;
}

// The residual writers below code on the run `r` of the writer's coder
// (residual_run_begin), a macroblock's whole residual on one.

// The coder's run for a macroblock's residual and what comes with it: a
// wide one, whose word steps are a third as many; the dry run's own.
template <class C>
[[gnu::always_inline]] inline auto residual_run_begin(C* c) {
  if constexpr (std::is_same_v<C, avce_cabac>)
    return cabac_wide_run_begin(c);
  else
    return cabac_run_begin(c);
}
// The 4x4 block of plane p whose cache bit is `at` (cbf_bit): its
// coded_block_flag increment from the cache, and its own flag set.
template <int Cat, class C, class R>
[[gnu::always_inline]] inline void block4x4(writer<C>& w, R* r, int32_t p, int32_t at,
                                            int32_t record) {
  const uint32_t n = tq_count(w.co, record);
  const uint64_t rows = cbf_rows(w.mb, p);
  const int32_t inc = int32_t((rows >> (at - 1)) & 1) + 2 * int32_t((rows >> (at - 8)) & 1);
  cabac_residual_bins<Cat>(r, w.ctx, w.pe->field_coded, tq_entries(w.co, record), n, inc, nullptr,
                           0);
  if (n) set_cbf_rows(w.mb, p, rows | uint64_t(1) << at);
}

template <class C, class R>
[[gnu::always_inline]] inline void chroma_residual(writer<C>& w, R* r) {
  avce_picture_encoder* pe = w.pe;
  avce_macroblock& mb = w.mb;
  if (!pe->chroma_format_idc) return;
  const bool intra = (mb.mb_shape & 0xC0) != 0;
  if (mb.cbp >= 16) {
    for (int32_t k = 0; k < 2; k++) {
      const int32_t a = mb.nb_info[0] ? mb.nb_a_head[6 + k] : intra;
      const int32_t b = mb.nb_info[1] ? mb.nb_b_head[6 + k] : intra;
      const uint32_t n = w.co->dc_count[1 + k];
      cabac_residual_bins<3>(r, w.ctx, pe->field_coded, w.co->dc_list[1 + k], n, a + 2 * b,
                             pe->chroma_dc_ctx_inc, pe->chroma_dc_last);
      mb.dc_cbf[1 + k] = n != 0;
    }
    if (spent(w, *r)) return;
  }
  if (mb.cbp >= 32) {
    // One loop over a plane's blocks in raster order (four in 4:2:0, eight
    // in 4:2:2), whose lists lie four to a plane and row of 8x8 blocks.
    const int32_t blocks = 4 * pe->chroma_8x8_count;
    for (int32_t k = 0; k < 2; k++)
      for (int32_t i = 0; i < blocks; i++) {
        block4x4<4>(w, r, 1 + k, cbf_bit(i & 1, i >> 1), 16 + 2 * (i & 4) + 4 * k + (i & 3));
        if (spent(w, *r)) return;
      }
  }
}

// The luma residual of one 8x8 block whose cbp bit is set.
template <class C, class R>
[[gnu::always_inline]] inline void luma_block8x8(writer<C>& w, R* r, int32_t b8) {
  avce_macroblock& mb = w.mb;
  if (mb.transform_8x8) {
    const uint32_t n = tq_count(w.co, 4 * b8);
    cabac_residual_bins<5>(r, w.ctx, w.pe->field_coded, tq_entries(w.co, 4 * b8), n, 0, nullptr, 0);
    // The four 4x4 blocks' flags: two bits in each of two rows.
    if (n) set_cbf_rows(mb, 0, cbf_rows(mb, 0) | uint64_t(0x303) << luma_cbf_bit[4 * b8]);
  } else {
    for (int32_t i = 0; i < 4; i++) {
      block4x4<2>(w, r, 0, luma_cbf_bit[4 * b8 + i], 4 * b8 + i);
      if (spent(w, *r)) return;
    }
  }
}

// False when a budgeted count stopped in it.
template <class C, class R>
[[gnu::always_inline]] inline bool luma_residual(writer<C>& w, R* r) {
  for (int32_t b8 = 0; b8 < 4; b8++) {
    if (!((w.mb.cbp >> b8) & 1)) continue;
    luma_block8x8(w, r, b8);
    if (spent(w, *r)) return false;
  }
  return true;
}

// The neighbour increments of the coded_block_pattern bins, from the caches.
int32_t cbp_neighbour_bits(const avce_macroblock& mb) {
  return (mb.cabac_nb[5] & 1) | (mb.cabac_nb[6] & 1) << 1 | ((mb.cabac_nb[4] >> 1) & 1) << 2 |
         ((mb.cabac_nb[4] >> 2) & 1) << 3;
}

template <class C>
void intra_nxn(writer<C>& w) {
  avce_macroblock& mb = w.mb;
  if (w.pe->pps.transform_8x8_mode_flag)
    cabac_write_transform_8x8(w.c, w.ctx, mb.nb_a_head[3] + mb.nb_b_head[3],
                              mb.mb_shape == avce_shape_i8x8);
  cabac_write_intra_pred_modes(w.c, w.ctx, mb.intra_mode_code,
                               mb.mb_shape == avce_shape_i8x8 ? 4 : 1);
}

template <class C>
void chroma_mode(writer<C>& w) {
  if (!w.pe->chroma_format_idc) return;
  cabac_write_chroma_pred_mode(w.c, w.ctx, (w.mb.nb_a_head[4] != 0) + (w.mb.nb_b_head[4] != 0),
                               w.mb.intra_chroma_mode);
}

// condTerm of ref_idx for the partition at 8x8 block (x, y) of list l.
int32_t ref_inc(const avce_macroblock& mb, int32_t l, int32_t x, int32_t y) {
  const int32_t e = avce_grid(x, y);
  const uint8_t left_code = x ? mb.sub_mb_code[(y & 2) + (x >> 1) - 1] : mb.cabac_nb[y ? 2 : 0];
  const uint8_t up_code = y ? mb.sub_mb_code[(y & 2) + (x >> 1) - 2] : mb.cabac_nb[x ? 3 : 1];
  const int32_t a = !(left_code & 0x80) && mb.ref_idx_cache[l][e - 1] > 0;
  const int32_t b = !(up_code & 0x80) && mb.ref_idx_cache[l][e - 6] > 0;
  return a + 2 * b;
}

// The difference (dx, dy) into the cache entries of a w4 x h4 partition:
// each row of entries in one store.
[[gnu::always_inline]] inline void set_mvd(avce_macroblock& mb, int32_t l, int32_t x, int32_t y,
                                           int32_t w4, int32_t h4, int32_t dx, int32_t dy) {
  const uint32_t v = uint32_t(uint16_t(dx)) | uint32_t(uint16_t(dy)) << 16;
  const uint32_t row[4] = {v, v, v, v};
  for (int32_t j = y; j < y + h4; j++) {
    int16_t* e = mb.mvd_cache[l][avce_grid(x, j)];
    if (w4 == 4) {
      std::memcpy(e, row, 16);
    } else if (w4 == 2) {
      std::memcpy(e, row, 8);
    } else {
      for (int32_t i = 0; i < w4; i++) std::memcpy(e + 2 * i, row, 4);
    }
  }
}

template <class C>
void write_mvd(writer<C>& w, const avce_cabac_mb_args& args, int32_t l, int32_t x, int32_t y,
               int32_t w4, int32_t h4, bool whole) {
  avce_macroblock& mb = w.mb;
  const int32_t e = avce_grid(x, y);
  const int32_t ref = mb.ref_idx_cache[l][e];
  const uint32_t p = whole ? args.mvp_16x16(w.pe, ref, l) : args.mvp(w.pe, ref, l, x, y, w4, h4);
  const int32_t dx = mb.mv_cache[l][e][0] - int16_t(p & 0xFFFF);
  const int32_t dy = mb.mv_cache[l][e][1] - int16_t(p >> 16);
  auto sum = [&](int32_t comp) {
    const int32_t a = mb.mvd_cache[l][e - 1][comp], b = mb.mvd_cache[l][e - 6][comp];
    return (a < 0 ? -a : a) + (b < 0 ? -b : b);
  };
  cabac_write_mvd_pair(w.c, w.ctx, sum(0), sum(1), dx, dy);
  set_mvd(mb, l, x, y, w4, h4, dx, dy);
}

// Partitions of the inter shapes: first 8x8 block (column, row in 4x4
// blocks) and size.
struct part {
  int8_t x, y, w, h;
};

template <class C>
void inter_partitions(writer<C>& w, const avce_cabac_mb_args& args) {
  avce_picture_encoder* pe = w.pe;
  avce_macroblock& mb = w.mb;
  const int32_t shape = mb.mb_shape & 0x07;
  static const part parts16x16[1] = {{0, 0, 4, 4}};
  static const part parts16x8[2] = {{0, 0, 4, 2}, {0, 2, 4, 2}};
  static const part parts8x16[2] = {{0, 0, 2, 4}, {2, 0, 2, 4}};
  static const part parts8x8[4] = {{0, 0, 2, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 2, 2}};
  const part* parts = shape == 4   ? parts16x16
                      : shape == 1 ? parts16x8
                      : shape == 2 ? parts8x16
                                   : parts8x8;
  const int32_t n = shape == 4 ? 1 : shape == 3 ? 4 : 2;
  if (shape == 3)
    for (int32_t i = 0; i < 4; i++)
      cabac_write_sub_mb_type(w.c, w.ctx, pe->slice_type, mb.sub_mb_code[i]);
  const int32_t lists = pe->slice_type == 1 ? 2 : 1;
  auto b8_of = [](const part& q) { return (q.y & 2) + (q.x >> 1); };
  for (int32_t l = 0; l < lists; l++) {
    // The active count of the macroblock's own list set: a field
    // macroblock of an MBAFF frame has twice the frame's.
    if (pe->mb_ref_count[l] < 2) continue;
    for (int32_t i = 0; i < n; i++) {
      const uint8_t code = mb.sub_mb_code[b8_of(parts[i])];
      if ((code & 0x80) || !((code >> l) & 1)) continue;
      cabac_write_ref_idx(w.c, w.ctx, ref_inc(mb, l, parts[i].x, parts[i].y),
                          mb.ref_idx_cache[l][avce_grid(parts[i].x, parts[i].y)]);
    }
  }
  for (int32_t l = 0; l < 2; l++) {
    for (int32_t i = 0; i < n; i++) {
      const part& q = parts[i];
      const uint8_t code = mb.sub_mb_code[b8_of(q)];
      if ((code & 0x80) || !((code >> l) & 1) || l >= lists) {
        set_mvd(mb, l, q.x, q.y, q.w, q.h, 0, 0);
        continue;
      }
      if (shape != 3) {
        write_mvd(w, args, l, q.x, q.y, q.w, q.h, shape == 4);
        continue;
      }
      const int32_t sw = ((code >> 4) & 3) + 1, sh = ((code >> 2) & 3) + 1;
      for (int32_t y = q.y; y < q.y + 2; y += sh)
        for (int32_t x = q.x; x < q.x + 2; x += sw) write_mvd(w, args, l, x, y, sw, sh, false);
    }
  }
}

// No partition below 8x8: what the 8x8 transform flag needs.
bool no_sub_8x8(const avce_picture_encoder* pe, const avce_macroblock& mb) {
  if (mb.mb_shape == avce_shape_direct) return pe->sps.direct_8x8_inference_flag != 0;
  if ((mb.mb_shape & 0x07) != 3) return true;
  for (int32_t i = 0; i < 4; i++) {
    const uint8_t code = mb.sub_mb_code[i];
    if (code & 0x80) {
      if (!pe->sps.direct_8x8_inference_flag) return false;
    } else if ((code & 0x14) != 0x14) {
      return false;
    }
  }
  return true;
}

// The dry run's I_PCM: the flush and the byte-aligned restart as the coder
// does them (the bytes the flush would take, the restarted state), and the
// samples as bits outside the coder.
void write_pcm(writer<avce_cabac_dry>& w) {
  avce_cabac* c = w.c->c;
  for (int32_t p = 0; p < 3; p++) set_cbf_rows(w.mb, p, cbf_rows(w.mb, p) | 0x1E1E1E1E00);
  w.mb.dc_cbf[0] = w.mb.dc_cbf[1] = w.mb.dc_cbf[2] = 1;
  c->bw.byte_pos += (18 - c->bits_left) / 8 + 1;
  c->bits_left = 17;
  c->range = 510;
  w.pe->est_bits += w.pe->raw_mb_bits;
}

void write_pcm(writer<avce_cabac>& w) {
  avce_picture_encoder* pe = w.pe;
  avce_macroblock& mb = w.mb;
  cabac_flush(w.c);
  for (int32_t p = 0; p < 3; p++) set_cbf_rows(mb, p, cbf_rows(mb, p) | 0x1E1E1E1E00);
  mb.dc_cbf[0] = mb.dc_cbf[1] = mb.dc_cbf[2] = 1;
  const int32_t dy = pe->sps.bit_depth_luma, dc = pe->sps.bit_depth_chroma;
  const int32_t chroma = pe->chroma_format_idc ? pe->mb_width_c * pe->mb_height_c : 0;
  if (!cabac_has_room(w.c, (256 * dy + 2 * chroma * dc + 7) / 8)) {
    w.c->overflow = 1;  // the slice's capacity check rolls the macroblock back
    cabac_init_engine(w.c);
    return;
  }
  for (int32_t i = 0; i < 256; i++) bs_put(&w.c->bw, pe->src_y[i], dy);
  const uint8_t* planes[2] = {pe->src_cb, pe->src_cr};
  if (chroma)
    for (const uint8_t* s : planes)
      for (int32_t y = 0; y < pe->mb_height_c; y++)
        for (int32_t x = 0; x < pe->mb_width_c; x++) bs_put(&w.c->bw, s[16 * y + x], dc);
  cabac_init_engine(w.c);
}

}  // namespace

int32_t cabac_skip_ctx_mbaff(const avce_mb_info* pair_a, const avce_mb_info* pair_b,
                             int32_t bottom) {
  const int32_t f = pair_a ? pair_a->field : pair_b ? pair_b->field : 0;
  const int32_t na = pair_a ? pair_a[bottom].skip_flag : 1;
  int32_t nb = 1;
  if (pair_b) {
    if (!f) {
      nb = bottom ? 1 : pair_b[1].skip_flag;
    } else {
      nb = !bottom && pair_b->field ? pair_b[0].skip_flag : pair_b[1].skip_flag;
    }
  }
  return na + nb;
}

namespace {

// What every macroblock starts with: its own coded-block bits clear (the
// left bit of each row is the neighbour's) and its DC flags clear.
[[gnu::always_inline]] inline void clear_coded_bits(avce_macroblock& mb) {
  for (int32_t p = 0; p < 3; p++) set_cbf_rows(mb, p, cbf_rows(mb, p) & 0xFFFFFF01010101FF);
  mb.dc_cbf[0] = mb.dc_cbf[1] = mb.dc_cbf[2] = 0;
}

// mb_skip_flag; a skipped macroblock has nothing more, and no differences.
template <class C>
[[gnu::always_inline]] inline void skip_flag(C* c, uint8_t* ctx, avce_macroblock& mb,
                                             const avce_cabac_mb_args& args) {
  const int32_t n = mb.field_flag_coded
                        ? cabac_skip_ctx_mbaff(args.pair_a, args.pair_b, args.bottom)
                        : mb.nb_a_head[2] + mb.nb_b_head[2];
  cabac_write_skip_flag(c, ctx, n, mb.skip_flag);
  if (mb.skip_flag) {
    set_mvd(mb, 0, 0, 0, 4, 4, 0, 0);
    set_mvd(mb, 1, 0, 0, 4, 4, 0, 0);
  }
}

template <class C>
void macroblock_layer(avce_picture_encoder* pe, C* coder, const avce_cabac_mb_args& args,
                      uint8_t* ctx) {
  avce_macroblock& mb = pe->mb;
  writer<C> w{pe, mb, coder, ctx, tq_mb_coeffs(&mb)};
  clear_coded_bits(mb);

  const int32_t type = pe->slice_type;
  const int32_t shape = mb.mb_shape;
  if (type != 2) {
    skip_flag(w.c, w.ctx, mb, args);
    if (mb.skip_flag) return;
  }
  if (mb.field_flag_coded)
    cabac_write_field_flag(w.c, w.ctx, mb.nb_field[0] + mb.nb_field[1], mb.field);

  const bool intra = (shape & 0xC0) != 0;
  if (type == 2) {
    const int32_t a = mb.nb_info[0] && !(mb.nb_a_head[0] & 0x40);
    const int32_t b = mb.nb_info[1] && !(mb.nb_b_head[0] & 0x40);
    cabac_write_mb_type_i(w.c, w.ctx, a + b, shape, mb.cbp, mb.intra16x16_mode);
  } else {
    int32_t inc = 0;
    if (type == 1)
      inc = (mb.nb_info[0] && !(mb.nb_a_head[0] & 0x08)) +
            (mb.nb_info[1] && !(mb.nb_b_head[0] & 0x08));
    cabac_write_mb_type_pb(w.c, w.ctx, type, inc, shape, mb.cbp, mb.intra16x16_mode,
                           mb.pred_dir[0] < 0 ? 0 : mb.pred_dir[0],
                           mb.pred_dir[3] < 0 ? 0 : mb.pred_dir[3]);
  }
  if (intra) {
    set_mvd(mb, 0, 0, 0, 4, 4, 0, 0);
    set_mvd(mb, 1, 0, 0, 4, 4, 0, 0);
  }
  if (shape == avce_shape_pcm) {
    write_pcm(w);
    return;
  }
  if (shape == avce_shape_i16x16) {
    chroma_mode(w);
    auto r = residual_run_begin(w.c);
    qp_delta_bins(&r, w.ctx, args.mb_qp_delta, args.prev_mb_qp_delta);
    const uint32_t n = w.co->dc_count[0];
    cabac_residual_bins<0>(&r, w.ctx, pe->field_coded, w.co->dc_list[0], n,
                           mb.nb_a_head[5] + 2 * mb.nb_b_head[5], nullptr, 0);
    mb.dc_cbf[0] = n != 0;
    bool stopped = spent(w, r);
    if (mb.cbp & 15)
      for (int32_t blk = 0; blk < 16 && !stopped; blk++) {
        block4x4<1>(w, &r, 0, luma_cbf_bit[blk], blk);
        stopped = spent(w, r);
      }
    if (!stopped) chroma_residual(w, &r);
    cabac_run_end(w.c, r);
    return;
  }
  if (shape & 0x40) {
    intra_nxn(w);
    chroma_mode(w);
  } else if (shape != avce_shape_direct) {
    inter_partitions(w, args);
  } else {
    set_mvd(mb, 0, 0, 0, 4, 4, 0, 0);
    set_mvd(mb, 1, 0, 0, 4, 4, 0, 0);
  }
  if (spent(w)) return;
  // The pattern, the 8x8 transform flag, mb_qp_delta and the residual on
  // one run.
  auto r = residual_run_begin(w.c);
  cbp_bins(&r, w.ctx, mb.cbp, cbp_neighbour_bits(mb), mb.nb_a_head[1], mb.nb_b_head[1],
           pe->chroma_format_idc != 0);
  if (!(shape & 0x40) && (mb.cbp & 15) && pe->pps.transform_8x8_mode_flag && no_sub_8x8(pe, mb))
    cabac_encode_decision(&r, mb.transform_8x8 != 0,
                          w.ctx + cabac_slot_t8x8 + mb.nb_a_head[3] + mb.nb_b_head[3]);
  if (mb.cbp) {
    qp_delta_bins(&r, w.ctx, args.mb_qp_delta, args.prev_mb_qp_delta);
    if (luma_residual(w, &r)) chroma_residual(w, &r);
  }
  cabac_run_end(w.c, r);
}

// Skipped macroblocks, the most common kind in P and B pictures, without
// the whole writer's set-up.
template <class C>
[[gnu::always_inline]] inline void macroblock(avce_picture_encoder* pe, C* coder,
                                              const avce_cabac_mb_args& args, uint8_t* ctx) {
  avce_macroblock& mb = pe->mb;
  if (mb.skip_flag && pe->slice_type != 2) {
    clear_coded_bits(mb);
    skip_flag(coder, ctx, mb, args);
    return;
  }
  macroblock_layer(pe, coder, args, ctx);
}

}  // namespace

void cabac_write_macroblock(avce_picture_encoder* pe, const avce_cabac_mb_args& args) {
  macroblock(pe, &pe->slice_writer, args, pe->cabac_ctx);
}

void cabac_count_macroblock(avce_picture_encoder* pe, const avce_cabac_mb_args& args) {
  cabac_count_macroblock(pe, args, pe->cabac_ctx);
}

void cabac_count_macroblock(avce_picture_encoder* pe, const avce_cabac_mb_args& args,
                            uint8_t* ctx) {
  avce_cabac_dry d{&pe->slice_writer};
  macroblock(pe, &d, args, ctx);
}

void cabac_count_macroblock(avce_picture_encoder* pe, const avce_cabac_mb_args& args, uint8_t* ctx,
                            int32_t budget) {
  // The bits counted so far are the fall of bits_left (I_PCM, which moves
  // the byte position, is never stopped).
  const int64_t floor = int64_t(pe->slice_writer.bits_left) - budget;
  avce_cabac_dry d{&pe->slice_writer, floor < INT32_MIN ? INT32_MIN : int32_t(floor)};
  macroblock(pe, &d, args, ctx);
}

void cabac_count_sub_mb(avce_picture_encoder* pe, const avce_cabac_mb_args& args, int32_t b8,
                        uint8_t code) {
  avce_macroblock& mb = pe->mb;
  avce_cabac_dry d{&pe->slice_writer};
  writer<avce_cabac_dry> w{pe, mb, &d, pe->cabac_ctx, tq_mb_coeffs(&mb)};
  const int32_t x0 = 2 * (b8 & 1), y0 = 2 * (b8 >> 1);
  cabac_write_sub_mb_type(&d, w.ctx, pe->slice_type, code);
  const int32_t lists = pe->slice_type == 1 ? 2 : 1;
  const bool direct = (code & 0x80) != 0;
  for (int32_t l = 0; l < lists && !direct; l++)
    if ((code >> l) & 1 && pe->mb_ref_count[l] >= 2)
      cabac_write_ref_idx(&d, w.ctx, ref_inc(mb, l, x0, y0),
                          mb.ref_idx_cache[l][avce_grid(x0, y0)]);
  for (int32_t l = 0; l < 2; l++) {
    if (direct || !((code >> l) & 1) || l >= lists) {
      set_mvd(mb, l, x0, y0, 2, 2, 0, 0);
      continue;
    }
    const int32_t sw = ((code >> 4) & 3) + 1, sh = ((code >> 2) & 3) + 1;
    for (int32_t y = y0; y < y0 + 2; y += sh)
      for (int32_t x = x0; x < x0 + 2; x += sw) write_mvd(w, args, l, x, y, sw, sh, false);
  }
  cabac_write_cbp_bin(&d, w.ctx, b8, mb.cbp, cbp_neighbour_bits(mb));
  if (!((mb.cbp >> b8) & 1)) return;
  auto r = cabac_run_begin(&d);
  luma_block8x8(w, &r, b8);
  cabac_run_end(&d, r);
}

void cabac_count_intra_block(avce_picture_encoder* pe, int32_t code, int32_t b8, int32_t b,
                             int32_t t8x8) {
  avce_macroblock& mb = pe->mb;
  avce_cabac_dry d{&pe->slice_writer};
  writer<avce_cabac_dry> w{pe, mb, &d, pe->cabac_ctx, tq_mb_coeffs(&mb)};
  cabac_write_intra_pred_mode(&d, w.ctx, code);
  auto r = cabac_run_begin(&d);
  if (!t8x8) {
    const int32_t blk = 4 * b8 + b;
    block4x4<2>(w, &r, 0, luma_cbf_bit[blk], blk);
  } else if (tq_count(w.co, 4 * b8)) {
    luma_block8x8(w, &r, b8);
  }
  cabac_run_end(&d, r);
}
