// The picture loop of the deblocking filter: positions, neighbours and
// strides of each macroblock in frame, field and MBAFF pictures.
#include <emmintrin.h>

#include <cassert>
#include <cstring>
#include <vector>

#include "deblock/deblock.h"
#include "plat/prefetch.h"
#include "support/avce_routines.h"

namespace {

// Lanes of the four block rows of a macroblock (sixteen bytes each, four
// per block) equal to its first block.
inline __m128i rows_equal_first(const void* first, int32_t row_bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(first);
  int32_t f;
  std::memcpy(&f, p, 4);
  const __m128i pattern = _mm_set1_epi32(f);
  __m128i eq = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), pattern);
  for (int r = 1; r < 4; ++r) {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + r * row_bytes));
    eq = _mm_and_si128(eq, _mm_cmpeq_epi32(row, pattern));
  }
  return eq;
}

bool uniform_motion(const deblock_context& c, int32_t first) {
  // Every block's vectors and picture ids against the first block's; the
  // strengths of P pictures read list 0 only. Both arrays hold four bytes
  // per block.
  static_assert(sizeof(c.mv_l0[0]) == 4 && sizeof(c.ref_l0[0]) == 4);
  const int32_t row_bytes = 4 * c.blocks_per_row;
  __m128i eq = _mm_and_si128(rows_equal_first(c.mv_l0[first], row_bytes),
                             rows_equal_first(c.ref_l0 + first, row_bytes));
  if (c.motion != bs_motion_p) {
    eq = _mm_and_si128(eq, rows_equal_first(c.mv_l1[first], row_bytes));
    eq = _mm_and_si128(eq, rows_equal_first(c.ref_l1 + first, row_bytes));
  }
  return _mm_movemask_epi8(eq) == 0xFFFF;
}

// The lines a macroblock row's later macroblocks will need, fetched a few
// macroblocks ahead: a row of macroblocks walks twenty-odd lines of
// samples and motion side by side, more streams than the hardware keeps
// track of when the picture comes from memory. Called where a luma line
// (four macroblocks) begins; chroma lines hold eight macroblocks.
void prefetch_ahead(const deblock_context& c, int32_t mb_x) {
  constexpr int32_t kAhead = 256;  // bytes of luma, sixteen macroblocks
  const uint8_t* y = c.y + kAhead;
  for (int r = 0; r < 16; ++r) plat::prefetch(y + r * c.stride_y);
  if (c.chroma_format && (mb_x & 4) == 0) {
    for (int r = 0; r < c.chroma_h; ++r) {
      plat::prefetch(c.cb + kAhead / 2 + r * c.stride_cb);
      plat::prefetch(c.cr + kAhead / 2 + r * c.stride_cr);
    }
  }
  // Motion: sixteen bytes of vectors and of picture ids per block row
  // and macroblock.
  const int32_t b = c.first_block + 4 * 16;
  for (int r = 0; r < 4; ++r) {
    plat::prefetch(c.mv_l0[b + r * c.blocks_per_row]);
    plat::prefetch(c.ref_l0 + b + r * c.blocks_per_row);
    if (c.motion != bs_motion_p) {
      plat::prefetch(c.mv_l1[b + r * c.blocks_per_row]);
      plat::prefetch(c.ref_l1 + b + r * c.blocks_per_row);
    }
  }
}

}  // namespace

void deblock_picture(const avce_sps* sps, coded_picture* pic, int32_t slice_type) {
  const int32_t count = pic->width * pic->height / 256;
  std::vector<uint8_t> uniform(size_t(count > 0 ? count : 0));
  deblock_picture_part(sps, pic, slice_type, 0, count, uniform.data());
}

void deblock_picture_part(const avce_sps* sps, coded_picture* pic, int32_t slice_type,
                          int32_t first, int32_t end, uint8_t* uniform) {
  // 4:4:4 chroma would need the luma filters and deeper samples wider
  // stores; the parameter check refuses both.
  assert(sps->chroma_format_idc <= 2);
  assert(sps->bit_depth_luma == 8 && sps->bit_depth_chroma == 8);

  deblock_context c;
  deblock_build_thresholds(sps->bit_depth_luma, sps->bit_depth_chroma, &c.t);
  c.kernels = &avce_rt().deblock;
  c.chroma_format = sps->chroma_format_idc;
  c.width_mbs = sps->pic_width_in_mbs;
  c.blocks_per_row = 4 * c.width_mbs;
  c.field_picture = pic->field != 0;
  c.mbaff = !c.field_picture && sps->mb_adaptive_frame_field_flag;
  c.mbs = pic->mb_info;
  c.motion = slice_type == 0 ? bs_motion_p : bs_motion_b;
  c.mv_l0 = pic->mv_l0;
  c.mv_l1 = pic->mv_l1;
  c.ref_l0 = pic->ref_id_l0;
  c.ref_l1 = pic->ref_id_l1;
  c.chroma_w = c.chroma_format ? 8 : 0;
  c.chroma_h = c.chroma_format == 2 ? 16 : (c.chroma_format ? 8 : 0);
  const int32_t W = c.width_mbs;
  static uint8_t no_chroma = 0;
  c.uniform = uniform;

  for (int32_t i = first; i < end; ++i) {
    const avce_mb_info& m = pic->mb_info[i];
    if (m.disable_idc == 1) continue;
    c.addr = i;
    c.cur = &m;
    c.left = c.above = -1;
    int32_t luma_row0, chroma_row0, stride_mul = 1;
    c.field_mb = 0;
    c.mv_limit = c.field_picture ? 2 : 4;
    if (!c.mbaff) {
      c.mb_x = i % W;
      c.mb_y = i / W;
      if (c.mb_x > 0) c.left = i - 1;
      if (i - W >= 0) c.above = i - W;
      luma_row0 = 16 * c.mb_y;
      chroma_row0 = c.chroma_h * c.mb_y;
    } else {
      const int32_t pair = i / 2;
      const bool bottom = i & 1;
      c.mb_x = pair % W;
      c.mb_y = 2 * (i / (2 * W)) + (i & 1);
      if (c.mb_x > 0) c.left = 2 * (pair - 1);
      const int32_t a = 2 * (pair - W);
      c.field_mb = m.field != 0;
      if (c.field_mb) {
        if (bottom)
          c.above = a >= 0 ? a + 1 : -1;
        else if (a >= 0)
          c.above = pic->mb_info[a].field ? a : a + 1;
        luma_row0 = 32 * (c.mb_y / 2) + (c.mb_y & 1);
        chroma_row0 = 2 * (c.mb_y / 2) * c.chroma_h + (c.mb_y & 1);
        stride_mul = 2;
        c.mv_limit = 2;
      } else {
        if (bottom)
          c.above = i - 1;
        else if (a >= 0)
          c.above = pic->mb_info[a].field ? a : a + 1;
        luma_row0 = 16 * c.mb_y;
        chroma_row0 = c.chroma_h * c.mb_y;
      }
    }
    // Slices that ask for it keep their edges towards other slices.
    if (m.disable_idc == 2) {
      if (c.left >= 0 && pic->mb_info[c.left].slice_num != m.slice_num) c.left = -1;
      if (c.above >= 0 && pic->mb_info[c.above].slice_num != m.slice_num) c.above = -1;
    }
    c.stride_y = stride_mul * pic->stride_y;
    c.stride_cb = stride_mul * pic->stride_cb;
    c.stride_cr = stride_mul * pic->stride_cr;
    c.y = pic->y + luma_row0 * pic->stride_y + 16 * c.mb_x;
    if (c.chroma_format) {
      c.cb = pic->cb + chroma_row0 * pic->stride_cb + c.chroma_w * c.mb_x;
      c.cr = pic->cr + chroma_row0 * pic->stride_cr + c.chroma_w * c.mb_x;
    } else {
      c.cb = c.cr = &no_chroma;
    }
    c.first_block = 4 * (c.mb_y * 4 * W + c.mb_x);
    c.qp[0] = m.qp_y;
    c.qp[1] = m.qp_cb;
    c.qp[2] = m.qp_cr;
    c.offset_a = m.filter_offset_a;
    c.offset_b = m.filter_offset_b;
    if (!c.mbaff && (c.mb_x & 3) == 0) prefetch_ahead(c, c.mb_x);
    c.uniform_motion = !avce_mb_is_intra(m) && uniform_motion(c, c.first_block);
    uniform[size_t(i)] = uint8_t(c.uniform_motion);
    const uint32_t inner = m.transform_8x8 ? 0x00010000u : 0x01010100u;
    deblock_macroblock(&c, c.mbaff, m.mb_type, inner);
  }
}
