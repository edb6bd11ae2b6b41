// What follows the decision of a macroblock: its QP delta, the write
// through the entropy writer, and the store of its results for the
// neighbours, the loop filter and direct prediction of later pictures.
#include <emmintrin.h>

#include <cassert>
#include <cstddef>
#include <cstring>

#include "cabac/cabac_macroblock.h"
#include "decision/coder_state.h"
#include "decision/mv_predict.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "ratecontrol/rate_control.h"
#include "residual/cavlc.h"
#include "residual/coeff_copy.h"
#include "residual/residual_coders.h"
#include "support/copy_bytes.h"

namespace {

constexpr uint8_t kChromaQp[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                   36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// First 4x4 row of the macroblock in the picture-wide block maps: in an
// MBAFF frame the top macroblock of a pair is macroblock row 2 x pair row
// and the bottom one the next, whatever the pair's kind.
int32_t map_row(const avce_picture_encoder* pe) { return 4 * pe->mb_y; }

// The four rows of a count grid's own blocks, one word each.
struct count_rows {
  uint32_t row[4];
};

count_rows rows_of(const uint8_t* grid) {
  count_rows r;
  for (int32_t y = 0; y < 4; ++y) std::memcpy(&r.row[y], &grid[avce_grid(0, y)], 4);
  return r;
}

// Bit x + 4 y set where the count of block (x, y) is neither 0 nor 0xFF
// (unavailable).
uint32_t coded_counts(const count_rows& r) {
  const __m128i v =
      _mm_setr_epi32(int32_t(r.row[0]), int32_t(r.row[1]), int32_t(r.row[2]), int32_t(r.row[3]));
  const __m128i none =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8(-1)));
  return ~uint32_t(_mm_movemask_epi8(none)) & 0xFFFF;
}

// The own coded-block flags of a CABAC flag cache (bits 1..4 of entries
// 1..4, one per row) as bits 4 * row + column.
uint16_t own_flags(const uint8_t* cache) {
  uint32_t w;
  std::memcpy(&w, cache + 1, 4);
  w = (w >> 1) & 0x0F0F0F0Fu;  // each row's four flags in the low half of its byte
  w = (w | (w >> 4)) & 0x00FF00FFu;
  return uint16_t(w | (w >> 8));
}

}  // namespace

namespace {

// The bodies of the steps below, inlined into mb_write's usual paths (a
// skipped macroblock is mostly these calls).
inline int32_t chroma_qp(int32_t qp_y, int32_t offset, int32_t qp_bd_offset_c) {
  int32_t qpi = qp_y + offset;
  qpi = qpi < -qp_bd_offset_c ? -qp_bd_offset_c : qpi > 51 ? 51 : qpi;
  return qpi < 30 ? qpi : kChromaQp[qpi - 30];
}

inline void set_qp(avce_picture_encoder* pe, int32_t qp) {
  avce_macroblock& mb = pe->mb;
  mb.qp = qp;
  mb.qp_cb = chroma_qp(qp, pe->pps.chroma_qp_index_offset, pe->qp_bd_offset_c);
  mb.qp_cr = chroma_qp(qp, pe->pps.second_chroma_qp_index_offset, pe->qp_bd_offset_c);
}

inline int32_t qp_delta_of(const avce_picture_encoder* pe) {
  const avce_macroblock& mb = pe->mb;
  if ((mb.mb_shape != avce_shape_i16x16 && mb.cbp == 0) || mb.mb_shape == avce_shape_pcm) return 0;
  const int32_t half = 26 + pe->qp_bd_offset_y / 2;
  int32_t d = mb.qp - pe->mb_qp_prev;
  if (d < -half) d += 52 + pe->qp_bd_offset_y;
  if (d > half - 1) d -= 52 + pe->qp_bd_offset_y;
  return d;
}

inline void qp_delta_fix(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  if ((mb.mb_shape != avce_shape_i16x16 && mb.cbp == 0) || mb.mb_shape == avce_shape_pcm)
    set_qp(pe, pe->mb_qp_prev);
  if (mb.mb_shape != avce_shape_i4x4 && mb.mb_shape != avce_shape_i8x8 && !(mb.cbp & 15))
    mb.transform_8x8 = 0;
  pe->mb_qp_delta = qp_delta_of(pe);
}

inline void set_skip_flag(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  const uint8_t kind = mb.mb_shape & 0x1F;
  if (pe->slice_type == 0)
    mb.skip_flag = (mb.mb_shape & 0xC0) == 0 && (mb.mb_shape & avce_shape_skip) ? 1 : 0;
  else if (pe->slice_type == 1)
    mb.skip_flag = (mb.mb_shape & 0xC0) == 0 && kind == avce_shape_direct && mb.cbp == 0 &&
                   !pe->skip_forbidden;
  else
    mb.skip_flag = 0;
}

inline void entropy_write(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  if (pe->pps.entropy_coding_mode_flag) {
    cabac_write_macroblock(pe, mb_cabac_args(pe));
  } else {
    cavlc_write_macroblock(pe);
  }
  // mb_qp_delta goes out only with a residual (always with intra 16x16).
  const bool sent = !mb.skip_flag && mb.mb_shape != avce_shape_pcm &&
                    (mb.cbp || mb.mb_shape == avce_shape_i16x16);
  pe->mb_qp_delta_prev = sent ? pe->mb_qp_delta : 0;
  pe->mb_qp_prev = mb.qp;
}

}  // namespace

int32_t avce_chroma_qp(int32_t qp_y, int32_t offset, int32_t qp_bd_offset_c) {
  return chroma_qp(qp_y, offset, qp_bd_offset_c);
}

void mb_set_qp(avce_picture_encoder* pe, int32_t qp) { set_qp(pe, qp); }

int32_t mb_all_ref0(const avce_macroblock* mb) {
  for (int32_t b8 = 0; b8 < 4; ++b8)
    if (mb->ref_idx_cache[0][avce_grid(2 * (b8 & 1), 2 * (b8 >> 1))] != 0) return 0;
  return 1;
}

void mb_qp_delta_fix(avce_picture_encoder* pe) { qp_delta_fix(pe); }

void mb_set_skip_flag(avce_picture_encoder* pe) { set_skip_flag(pe); }

namespace {

void probe_nothing(avce_picture_encoder*, int32_t) {}

// The probe seam, called only when a test has set it: twice a macroblock.
inline void probe(avce_picture_encoder* pe, int32_t after) {
  if (mb_write_probe != probe_nothing) mb_write_probe(pe, after);
}

}  // namespace

namespace {

// The macroblock took more than the limit: the writer is taken back to
// `kept` (CAVLC without partitions) or to `state`, and the macroblock sent
// as I_PCM. Rare, so out of mb_write's way: its code would only crowd the
// usual path's.
[[gnu::cold, gnu::noinline]] void retake_as_pcm(avce_picture_encoder* pe,
                                                const avce_bit_writer* kept,
                                                const avce_coder_state* state, int32_t run,
                                                int32_t qp_prev, int32_t delta_prev) {
  if (kept) {
    avce_bit_writer* const w = pe->slice.slice_writer;
    w->byte_pos = kept->byte_pos;
    w->bit_acc = kept->bit_acc;
    w->bit_count = kept->bit_count;
  } else {
    md_restore_coder_state(pe, state);
  }
  pe->slice.skip_run = run;
  pe->mb_qp_prev = qp_prev;
  pe->mb_qp_delta_prev = delta_prev;
  mb_code_pcm(pe);
  mb_qp_delta_fix(pe);
  mb_set_skip_flag(pe);
  probe(pe, 0);
  mb_entropy_write(pe);
  probe(pe, 1);
}

}  // namespace

void mb_write(avce_picture_encoder* pe) {
  qp_delta_fix(pe);
  rc_mb_coded(pe, pe->mb.qp, 0);
  pe->md_pending = 0;
  set_skip_flag(pe);
  // A skipped macroblock writes no more than a skip run or a flag, far
  // below the limit below: nothing to keep for taking it back.
  if (pe->mb.skip_flag) {
    probe(pe, 0);
    entropy_write(pe);
    probe(pe, 1);
    return;
  }
  // A macroblock may take at most 128 + RawMbBits bits; one that takes more
  // is taken back and sent as I_PCM, its source as its reconstruction.
  // CAVLC without partitions has one writer, whose position is all there
  // is to keep.
  avce_slice& s = pe->slice;
  avce_bit_writer* const w = s.slice_writer;
  const bool one_writer = !pe->pps.entropy_coding_mode_flag && s.writer_b == w && s.writer_c == w;
  avce_coder_state state;
  avce_bit_writer kept;
  if (one_writer)
    kept = *w;
  else
    md_save_coder_state(pe, &state);
  const int32_t run = s.skip_run, qp_prev = pe->mb_qp_prev;
  const int32_t delta_prev = pe->mb_qp_delta_prev;
  const int32_t p0 = one_writer ? bs_bit_pos(&kept) : md_bit_position(pe);
  probe(pe, 0);
  mb_entropy_write(pe);
  probe(pe, 1);
  if (pe->mb.mb_shape == avce_shape_pcm ||
      (one_writer ? bs_bit_pos(w) : md_bit_position(pe)) - p0 <= 128 + pe->raw_mb_bits)
    return;
  retake_as_pcm(pe, one_writer ? &kept : nullptr, &state, run, qp_prev, delta_prev);
}

avce_cabac_mb_args mb_cabac_args(const avce_picture_encoder* pe) {
  avce_cabac_mb_args args;
  args.mb_qp_delta = pe->mb_qp_delta;
  args.prev_mb_qp_delta = pe->mb_qp_delta_prev;
  args.bottom = pe->mbaff ? (pe->mb_addr & 1) : 0;
  args.pair_a = pe->mbaff ? pe->mb_nb[0] : nullptr;
  args.pair_b = pe->mbaff ? pe->mb_nb[1] : nullptr;
  args.mvp = mvp_predict;
  args.mvp_16x16 = mvp_predict_16x16;
  return args;
}

int32_t mb_qp_delta_of(const avce_picture_encoder* pe) { return qp_delta_of(pe); }

void (*mb_write_probe)(avce_picture_encoder* pe, int32_t after) = probe_nothing;

void mb_entropy_write(avce_picture_encoder* pe) { entropy_write(pe); }

void mb_store(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  avce_mb_info& m = pe->mb_info[pe->mb_addr];
  std::memcpy(&m, &mb.mb_shape, avce_mb_head_bytes);
  if (mb.mb_shape == avce_shape_pcm) {
    // A decoder filters I_PCM edges with QPY 0 and the chroma QPs that 0
    // maps to.
    m.qp_y = 0;
    m.qp_cb = int8_t(avce_chroma_qp(0, pe->pps.chroma_qp_index_offset, pe->qp_bd_offset_c));
    m.qp_cr = int8_t(avce_chroma_qp(0, pe->pps.second_chroma_qp_index_offset, pe->qp_bd_offset_c));
  } else {
    m.qp_y = int8_t(mb.qp);
    m.qp_cb = int8_t(mb.qp_cb);
    m.qp_cr = int8_t(mb.qp_cr);
  }
  const bool cabac = pe->pps.entropy_coding_mode_flag != 0;
  // CAVLC leaves counts (0xFF: unavailable), CABAC coded-block flags. The
  // counts are read once, for the flags and the count maps (the 128 bytes
  // per macroblock that CABAC keeps vector differences in).
  uint16_t cbf[3] = {0, 0, 0};
  const avce_ref_picture* r = pe->recon;
  const int32_t cols = pe->block_cols;
  const int32_t row0 = map_row(pe), col0 = 4 * pe->mb_x;
  const size_t b0 = size_t(row0) * size_t(cols) + size_t(col0);
  const size_t next = size_t(cols);
  // The vector and identifier rows take 16 bytes a macroblock, a cache line
  // every four: at a line's second macroblock the next line of each row is
  // asked for, so that the stores three macroblocks on do not wait for it.
  if ((pe->mb_x & 3) == 1) {
#pragma GCC unroll 2
    for (int32_t l = 0; l < 2; ++l) {
      if (auto* const mv = r->mv[l])
#pragma GCC unroll 4
        for (int32_t y = 0; y < 4; ++y)
          _mm_prefetch(reinterpret_cast<const char*>(mv[b0 + size_t(y) * next + 12]), _MM_HINT_T0);
      if (int32_t* const ref_id = r->ref_id[l])
#pragma GCC unroll 4
        for (int32_t y = 0; y < 4; ++y)
          _mm_prefetch(reinterpret_cast<const char*>(&ref_id[b0 + size_t(y) * next + 12]),
                       _MM_HINT_T0);
    }
  }
  if (cabac) {
#pragma GCC unroll 3
    for (int32_t c = 0; c < 3; ++c) cbf[c] = own_flags(mb.cbf_cache[c]);
  } else if (mb.skip_flag) {
    // The writer left a skipped macroblock's counts at 0: no flags to find.
    uint8_t* const maps[3] = {pe->mb_maps[0] + b0, pe->mb_maps[1] + b0, pe->mb_maps[2] + b0};
    const uint32_t zero = 0;
#pragma GCC unroll 3
    for (int32_t c = 0; c < 3; ++c)
#pragma GCC unroll 4
      for (int32_t y = 0; y < 4; ++y) std::memcpy(maps[c] + y * next, &zero, 4);
  } else {
    count_rows counts[3];
#pragma GCC unroll 3
    for (int32_t c = 0; c < 3; ++c) {
      counts[c] = rows_of(mb.nnz_cache[c]);
      cbf[c] = uint16_t(coded_counts(counts[c]));
    }
    uint8_t* const maps[3] = {pe->mb_maps[0] + b0, pe->mb_maps[1] + b0, pe->mb_maps[2] + b0};
#pragma GCC unroll 3
    for (int32_t c = 0; c < 3; ++c)
#pragma GCC unroll 4
      for (int32_t y = 0; y < 4; ++y) std::memcpy(maps[c] + y * next, &counts[c].row[y], 4);
  }
  uint16_t coded = cbf[0];
  if (mb.transform_8x8) {
    // An 8x8 block counts as coded in all four of its 4x4 blocks: each
    // quad's flags folded into its first bit (0, 2, 8, 10), then spread.
    uint32_t any = coded | (coded >> 1);
    any = (any | (any >> 4)) & 0x0505u;
    any |= any << 1;
    coded = uint16_t(coded | any | (any << 4));
  }
  if (mb.mb_shape == avce_shape_i16x16 && !(mb.cbp & 15)) coded = cbf[0] = 0;
#pragma GCC unroll 3
  for (int32_t c = 0; c < 3; ++c) m.cbf_mask[c] = cbf[c];
  m.coded_mask = coded;
  if (mb.mb_shape == avce_shape_i4x4 || mb.mb_shape == avce_shape_i8x8)
#pragma GCC unroll 4
    for (int32_t y = 0; y < 4; ++y)
      std::memcpy(&m.intra_modes[4 * y], &mb.intra4x4_mode_cache[avce_grid(0, y)], 4);
  else
    std::memset(m.intra_modes, 2, sizeof(m.intra_modes));

  // Co-located motion of the 16 blocks. Each half of the macroblock (rows
  // 0-1, rows 2-3) stores one pattern per array; a list an 8x8 does not use
  // (every list of an intra macroblock) stores index -1, identifier -1 and
  // a zero vector. The arrays' pointers are read once: the byte stores
  // could otherwise change them.
  const bool intra = (mb.mb_shape & 0xC0) != 0;
  const int32_t set = pe->mb_list_set;
  for (int32_t l = 0; l < 2; ++l) {
    int8_t* const ref_idx = r->ref_idx[l];
    int16_t(*const mv)[2] = r->mv[l];
    int32_t* const ref_id = r->ref_id[l];
    // List 1 outside B slices stores what an intra macroblock does.
    if (intra || (l == 1 && pe->slice_type != 1)) {
      const __m128i none = _mm_set1_epi32(-1), zero = _mm_setzero_si128();
      if (ref_idx)
#pragma GCC unroll 4
        for (int32_t y = 0; y < 4; ++y) std::memset(&ref_idx[b0 + size_t(y) * next], 0xFF, 4);
      if (mv)
#pragma GCC unroll 4
        for (int32_t y = 0; y < 4; ++y)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(mv[b0 + size_t(y) * next]), zero);
      if (ref_id)
#pragma GCC unroll 4
        for (int32_t y = 0; y < 4; ++y)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(&ref_id[b0 + size_t(y) * next]), none);
      continue;
    }
    const int32_t* const ids = pe->slice.ref_ids[set][l];
    // The four 8x8 blocks' first indices (below 0: the list is unused,
    // stored as -1) and identifiers (none past the table), built in
    // registers: bytes stored one by one and read back as a word would
    // wait on the stores. The table is read at every index, in bounds.
    static_assert((avce_list_refs & (avce_list_refs - 1)) == 0);
    uint32_t idx_word = 0;
    int32_t id[4];
#pragma GCC unroll 4
    for (int32_t b8 = 0; b8 < 4; ++b8) {
      const int32_t i = mb.ref_idx_cache[l][avce_grid(2 * (b8 & 1), 2 * (b8 >> 1))];
      const uint32_t u = uint32_t(i);
      idx_word |= uint32_t(uint8_t(i < 0 ? -1 : i)) << (8 * b8);
      const int32_t found = ids[u & uint32_t(avce_list_refs - 1)];
      id[b8] = u < uint32_t(avce_list_refs) ? found : -1;
    }
    // The four 8x8 blocks' vector masks (zero where the list is unused) and
    // identifiers as one vector each; each half of the macroblock takes
    // its two blocks' lanes twice over.
    __m128i idx_lanes = _mm_cvtsi32_si128(int32_t(idx_word));
    idx_lanes = _mm_unpacklo_epi8(idx_lanes, idx_lanes);
    idx_lanes = _mm_srai_epi32(_mm_unpacklo_epi16(idx_lanes, idx_lanes), 24);
    const __m128i used = _mm_cmpgt_epi32(idx_lanes, _mm_set1_epi32(-1));
    const __m128i keep[2] = {_mm_unpacklo_epi32(used, used), _mm_unpackhi_epi32(used, used)};
    const __m128i id_lanes = _mm_setr_epi32(id[0], id[1], id[2], id[3]);
    const __m128i pattern[2] = {_mm_unpacklo_epi32(id_lanes, id_lanes),
                                _mm_unpackhi_epi32(id_lanes, id_lanes)};
#pragma GCC unroll 2
    for (int32_t h = 0; h < 4; h += 2) {
      const size_t b = b0 + size_t(h) * next;
      if (ref_idx) {
        const uint32_t pair = idx_word >> (8 * h);  // blocks h and h + 1 in its low bytes
        const uint32_t row = (pair & 0xFF) * 0x0101u | (pair >> 8 & 0xFF) * 0x01010000u;
        std::memcpy(&ref_idx[b], &row, 4);
        std::memcpy(&ref_idx[b + next], &row, 4);
      }
      if (mv) {
        const auto* v = reinterpret_cast<const __m128i*>(mb.mv_cache[l][avce_grid(0, h)]);
        const auto* w = reinterpret_cast<const __m128i*>(mb.mv_cache[l][avce_grid(0, h + 1)]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mv[b]),
                         _mm_and_si128(_mm_loadu_si128(v), keep[h / 2]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mv[b + next]),
                         _mm_and_si128(_mm_loadu_si128(w), keep[h / 2]));
      }
      if (ref_id) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&ref_id[b]), pattern[h / 2]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&ref_id[b + next]), pattern[h / 2]);
      }
    }
  }
  if (uint8_t* const flags = r->block_flags) {
    const uint32_t four = pe->mb_field ? 0x01010101u : 0;
#pragma GCC unroll 4
    for (int32_t y = 0; y < 4; ++y) std::memcpy(&flags[b0 + size_t(y) * next], &four, 4);
  }
  if (pe->pps.entropy_coding_mode_flag) {
    // The vector differences as written, for the mvd contexts of the
    // macroblocks to the right and below; none for intra, skipped and
    // direct macroblocks.
    const bool none = intra || mb.skip_flag || (mb.mb_shape & 0x1F) == avce_shape_direct;
    const avce_mb_maps& maps = pe->mb_ctx.maps;
    int16_t(*const mvd0)[2] = maps.mvd[0] + b0;
    int16_t(*const mvd1)[2] = maps.mvd[1] + b0;
    __m128i* const rows[8] = {
        reinterpret_cast<__m128i*>(mvd0[0]),        reinterpret_cast<__m128i*>(mvd0[next]),
        reinterpret_cast<__m128i*>(mvd0[2 * next]), reinterpret_cast<__m128i*>(mvd0[3 * next]),
        reinterpret_cast<__m128i*>(mvd1[0]),        reinterpret_cast<__m128i*>(mvd1[next]),
        reinterpret_cast<__m128i*>(mvd1[2 * next]), reinterpret_cast<__m128i*>(mvd1[3 * next])};
    if (none) {
      const __m128i zero = _mm_setzero_si128();
      for (__m128i* row : rows) _mm_storeu_si128(row, zero);
      return;
    }
    // All eight rows are read before any is stored: the stores may not
    // change the cache as far as the compiler can tell.
    __m128i v[8];
#pragma GCC unroll 2
    for (int32_t l = 0; l < 2; ++l)
#pragma GCC unroll 4
      for (int32_t y = 0; y < 4; ++y)
        v[4 * l + y] =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(mb.mvd_cache[l][avce_grid(0, y)]));
#pragma GCC unroll 8
    for (int32_t k = 0; k < 8; ++k) _mm_storeu_si128(rows[k], v[k]);
    return;
  }
}

namespace {

// Rows of a fixed width copy as a few moves each, not a library call.
template <int32_t W>
void copy_rows(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
               int32_t h) {
  // Heights are multiples of eight (16 luma, 8 or 16 chroma rows).
  if (h % 8 == 0) {
    for (int32_t y0 = 0; y0 < h; y0 += 8)
#pragma GCC unroll 8
      for (int32_t y = 0; y < 8; ++y, dst += dst_stride, src += src_stride)
        std::memcpy(dst, src, W);
    return;
  }
  for (int32_t y = 0; y < h; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, W);
}

void copy_block(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                int32_t w, int32_t h) {
  if (w == 16) return copy_rows<16>(dst, dst_stride, src, src_stride, h);
  if (w == 8) return copy_rows<8>(dst, dst_stride, src, src_stride, h);
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(dst + y * dst_stride, src + y * src_stride, size_t(w));
}

void copy_recon(avce_picture_encoder* pe, uint8_t (*blocks)[256], bool to_picture) {
  const avce_mb_planes& at = pe->rec_at_mb;
  const int32_t planes = pe->chroma_format_idc ? 3 : 1;
  for (int32_t c = 0; c < planes; ++c) {
    const int32_t w = c ? pe->mb_width_c : 16, h = c ? pe->mb_height_c : 16;
    if (to_picture)
      copy_block(at.p[c], at.stride[c], blocks[c], 16, w, h);
    else
      copy_block(blocks[c], 16, at.p[c], at.stride[c], w, h);
  }
}

bool keeps_coefficients(const avce_macroblock& mb) {
  return mb.mb_shape != avce_shape_pcm && (mb.cbp || mb.mb_shape == avce_shape_i16x16);
}

// What the working macroblock sends of the coefficient area `src`, into
// `dst` (the writers read no more of it).
void copy_sent(const avce_picture_encoder* pe, uint8_t* dst, const uint8_t* src) {
  tq_copy_sent(reinterpret_cast<avce_coeffs*>(dst), reinterpret_cast<const avce_coeffs*>(src),
               pe->mb.mb_shape == avce_shape_i16x16, pe->mb.cbp, 2 * pe->chroma_4x4_count);
}

}  // namespace

void mb_save_decision(avce_picture_encoder* pe, avce_mb_trial* t) {
  assert(pe->mb_record_size <= avce_trial_coeff_bytes);
  avce_copy_bytes<avce_mb_trial_bytes>(t->record, &pe->mb);
  if (keeps_coefficients(pe->mb)) copy_sent(pe, t->coeffs, pe->mb.coeffs);
  copy_recon(pe, t->recon, false);
}

void mb_load_decision(avce_picture_encoder* pe, const avce_mb_trial* t) {
  assert(pe->mb_record_size <= avce_trial_coeff_bytes);
  avce_copy_bytes<avce_mb_trial_bytes>(&pe->mb, t->record);
  if (keeps_coefficients(pe->mb)) copy_sent(pe, pe->mb.coeffs, t->coeffs);
  copy_recon(pe, const_cast<uint8_t(*)[256]>(t->recon), true);
}

void mb_code_pcm(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  mb.mb_shape = avce_shape_pcm;
  mb.cbp = 0x2F;
  mb.skip_flag = 0;
  mb.transform_8x8 = 0;
  mb.intra_chroma_mode = 0;
  for (auto& d : mb.dc_cbf) d = 1;
  for (auto& s : mb.sub_mb_code) s = 0;
  for (auto& d : mb.pred_dir) d = -1;
  const avce_mb_planes& at = pe->rec_at_mb;
  for (int32_t y = 0; y < 16; ++y) std::memcpy(at.p[0] + y * at.stride[0], pe->src_y + 16 * y, 16);
  if (pe->chroma_format_idc && at.p[1])
    for (int32_t y = 0; y < pe->mb_height_c; ++y) {
      std::memcpy(at.p[1] + y * at.stride[1], pe->src_cb + 16 * y, size_t(pe->mb_width_c));
      std::memcpy(at.p[2] + y * at.stride[2], pe->src_cr + 16 * y, size_t(pe->mb_width_c));
    }
}
