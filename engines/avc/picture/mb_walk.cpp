// Macroblock position, neighbours and set-up: sample pointers for frame
// and field macroblocks, the list set, the pair's inference and the
// activity for adaptive quantisation.
#include "picture/mb_walk.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "avce_encoder.h"
#include "input/picture.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

// `addr` lies in the picture (the caller checks the position first).
avce_mb_info* usable(avce_picture_encoder* pe, int32_t addr) {
  // Slices run in address order: one before the slice's first macroblock
  // is another slice's, whose records another worker may be writing.
  if (addr < pe->slice.first_mb) return nullptr;
  avce_mb_info* m = &pe->mb_info[addr];
  return m->slice_num == uint8_t(pe->slice_index) ? m : nullptr;
}

// The pick of the four values: the largest at the picture's border, else
// the smallest.
int32_t activity_pick(const uint16_t* v, int32_t o1, int32_t o2, bool border) {
  const int32_t a = v[0], b = v[o1], c = v[o2], d = v[o1 + o2];
  const int32_t pick = border ? std::max({a, b, c, d}) : std::min({a, b, c, d});
  return 4 * pick;
}

// The macroblock's activity from its position, leaving where its values
// lie in the set-up's walk for the next macroblock of the row.
int32_t activity_of(avce_picture_encoder* pe) {
  auto& walk = pe->setup_walk;
  const uint16_t* t = pe->input ? pe->input->mb_activity : nullptr;
  walk.act = nullptr;
  if (!t) return 2700;
  const int32_t w = pe->width_mbs;
  bool border;
  if (!pe->mb_field) {
    // A frame macroblock: its own frame values.
    const int32_t row = pe->mb_y;
    walk.act = t + 8 * (row * w + pe->mb_x);
    walk.act_o1 = 1, walk.act_o2 = 4;
    border = row == 0 || row == pe->frame_height_mbs - 1;
  } else {
    // A field macroblock covers two frame macroblocks: their values of
    // its parity.
    const int32_t parity = pe->field_pic ? pe->bottom_field : (pe->mb_addr & 1);
    const int32_t pair_row = pe->field_pic ? pe->mb_y : pe->mb_y >> 1;
    walk.act = t + 8 * (2 * pair_row * w + pe->mb_x) + 2 + parity;
    walk.act_o1 = 4, walk.act_o2 = 8 * w;
    border = pair_row == 0 || pair_row == pe->frame_height_mbs / 2 - 1;
  }
  walk.act_border = border;
  border = border || pe->mb_x == 0 || pe->mb_x == w - 1;
  return activity_pick(walk.act, walk.act_o1, walk.act_o2, border);
}

}  // namespace

void mb_position(avce_picture_encoder* pe, int32_t a) {
  const int32_t w = pe->width_mbs;
  int32_t x, y, left, top, step;
  if (!pe->mbaff) {
    x = a % w;
    y = a / w;
    left = a - 1;
    top = a - w;
    step = 1;
  } else {
    const int32_t p = a / 2;
    x = p % w;
    y = 2 * (p / w);
    left = 2 * (p - 1);
    top = 2 * (p - w);
    step = 2;
  }
  pe->mb_x = x;
  pe->mb_y = y;
  // Each neighbour set once, null where it lies outside the picture or the
  // slice.
  const bool up = y > 0;
  pe->mb_nb[0] = x > 0 ? usable(pe, left) : nullptr;
  pe->mb_nb[1] = up ? usable(pe, top) : nullptr;
  pe->mb_nb[2] = up && x < w - 1 ? usable(pe, top + step) : nullptr;
  pe->mb_nb[3] = up && x > 0 ? usable(pe, top - step) : nullptr;
}

int32_t mb_inferred_field(const avce_picture_encoder* pe) {
  if (pe->mb_nb[0]) return pe->mb_nb[0]->field;
  if (pe->mb_nb[1]) return pe->mb_nb[1]->field;
  return 0;
}

void mb_setup(avce_picture_encoder* pe, int32_t a, int32_t field) {
  avce_macroblock& mb = pe->mb;
  pe->slice.current_mb = pe->mb_addr = a;
  pe->mb_field = pe->field_pic || field;
  pe->field_coded = pe->mb_field;
  const int32_t bottom = pe->mbaff ? (a & 1) : 0;
  if (pe->mbaff) pe->mb_y = (pe->mb_y & ~1) + bottom;
  // Sample rows: a field macroblock of a pair starts at the pair's first
  // row (plus one for the bottom one) and steps two rows.
  const bool pair_field = pe->mbaff && field;
  // One row and step per macroblock; a plane's first row is that row times
  // its macroblock height, so luma and the two chroma planes are set apart
  // without a loop over per-plane tables.
  const int32_t mb_row = pair_field ? (pe->mb_y >> 1) * 2 : pe->mb_y;
  const int32_t step = pair_field ? 2 : 1;
  const int32_t offset = pair_field ? bottom : 0;
  auto& walk = pe->setup_walk;
  if (!pe->mbaff && pe->mb_x != 0 && pe->mb_x == walk.next_x && pe->mb_y == walk.y &&
      pe->src_planes[0] == walk.src0 && pe->rec_planes[0] == walk.rec0 &&
      pe->mb_field == walk.field) {
    // The next macroblock of the row: every pointer one macroblock on.
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
      pe->src_at_mb.p[c] += walk.step[c];
      pe->rec_at_mb.p[c] += walk.step[c];
    }
    // Each source line of the row is a stream of its own, too many for the
    // processor to follow: the next cache line of each is asked for while
    // this one is copied (luma four macroblocks a line, chroma eight; a
    // row's first macroblock is placed, so the asks start at its second).
    if ((pe->mb_x & 3) == 1) {
      const uint8_t* s = pe->src_at_mb.p[0] + 64;
      const ptrdiff_t stride = pe->src_at_mb.stride[0];
#pragma GCC unroll 16
      for (int32_t y = 0; y < 16; ++y)
        _mm_prefetch(reinterpret_cast<const char*>(s + y * stride), _MM_HINT_T0);
      if ((pe->mb_x & 7) == 1 && walk.step[1] == 8) {
        const uint8_t *cb = pe->src_at_mb.p[1] + 64, *cr = pe->src_at_mb.p[2] + 64;
        const ptrdiff_t sb = pe->src_at_mb.stride[1], sr = pe->src_at_mb.stride[2];
        const int32_t h = pe->mb_height_c;
        for (int32_t y = 0; y < h; ++y) {
          _mm_prefetch(reinterpret_cast<const char*>(cb + y * sb), _MM_HINT_T0);
          _mm_prefetch(reinterpret_cast<const char*>(cr + y * sr), _MM_HINT_T0);
        }
      }
    }
    walk.next_x = pe->mb_x + 1;
    if (walk.act) {
      walk.act += 8;
      pe->rc.rc_activity = activity_pick(walk.act, walk.act_o1, walk.act_o2,
                                         walk.act_border || pe->mb_x == pe->width_mbs - 1);
    } else {
      pe->rc.rc_activity = 2700;
    }
  } else {
    const auto place = [&](int32_t c, int32_t h, int32_t w) {
      if (!pe->rec_planes[c] || !w) {
        pe->src_at_mb.p[c] = pe->rec_at_mb.p[c] = nullptr;
        pe->src_at_mb.stride[c] = pe->rec_at_mb.stride[c] = 0;
        walk.step[c] = 0;
        return;
      }
      const int32_t row = mb_row * h + offset, col = pe->mb_x * w;
      const int32_t ss = pe->src_strides[c], rs = pe->rec_strides[c];
      pe->src_at_mb.stride[c] = ss * step;
      pe->rec_at_mb.stride[c] = rs * step;
      pe->src_at_mb.p[c] = pe->src_planes[c] + row * ss + col;
      pe->rec_at_mb.p[c] = pe->rec_planes[c] + row * rs + col;
      walk.step[c] = w;
    };
    place(0, 16, 16);
    const int32_t hc = pe->mb_height_c, wc = pe->mb_width_c;
    place(1, hc, wc);
    place(2, hc, wc);
    // Pairs place every macroblock from its position.
    walk.next_x = pe->mbaff ? 0 : pe->mb_x + 1;
    walk.y = pe->mb_y;
    walk.src0 = pe->src_planes[0];
    walk.rec0 = pe->rec_planes[0];
    walk.field = pe->mb_field;
    pe->rc.rc_activity = activity_of(pe);
  }
  if (pair_field) {
    pe->mb_list_set = 1 + bottom;
    pe->mb_ref_count[0] = pe->field_lists[bottom].ref_count[0];
    pe->mb_ref_count[1] = pe->field_lists[bottom].ref_count[1];
    pe->ref_lists = &pe->field_lists[bottom];
  } else {
    pe->mb_list_set = 0;
    pe->mb_ref_count[0] = pe->ref_count[0];
    pe->mb_ref_count[1] = pe->ref_count[1];
    pe->ref_lists = &pe->frame_lists;
  }
  // Where inter prediction reads: the macroblock's position in the frame
  // or field it is coded in.
  pe->mb_px = 16 * pe->mb_x;
  pe->mb_py = 16 * (pair_field ? pe->mb_y >> 1 : pe->mb_y);
  // Positions are never negative: a shift is the division.
  pe->mb_cx = (pe->mb_px * pe->mb_width_c) >> 4;
  pe->mb_cy = (pe->mb_py * pe->mb_height_c) >> 4;
  pe->direct_derived = 0;
  mb.field = uint8_t(pair_field ? 1 : 0);
  mb.slice_num = uint8_t(pe->slice_index);
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) mb.deblock_ctl[k] = pe->deblock_ctl[k];
  mb.nb_field[0] = pe->mb_nb[0] ? pe->mb_nb[0]->field : 0;
  mb.nb_field[1] = pe->mb_nb[1] ? pe->mb_nb[1]->field : 0;
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) mb.nb_info[k] = pe->mb_nb[k];
  avce_mb_context& ctx = pe->mb_ctx;
  ctx.left = pe->mb_nb[0];
  ctx.top = pe->mb_nb[1];
  ctx.top_right = pe->mb_nb[2];
  ctx.top_left = pe->mb_nb[3];
  ctx.cur = &pe->mb_info[a];
  ctx.blk_x = 4 * pe->mb_x;
  ctx.blk_y = 4 * pe->mb_y;
  avce_mb_maps& maps = ctx.maps;
  maps.stride = pe->block_cols;
#pragma GCC unroll 2
  for (int l = 0; l < 2; ++l) {
    maps.ref_idx[l] = pe->recon->ref_idx[l];
    maps.mv[l] = pe->recon->mv[l];
  }
// The 128 bytes per macroblock: coefficient counts under CAVLC, the
// vector differences of both lists under CABAC.
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) maps.nnz[c] = pe->mb_maps[c];
  maps.mvd[0] = reinterpret_cast<int16_t(*)[2]>(pe->mb_maps[0]);
  maps.mvd[1] = reinterpret_cast<int16_t(*)[2]>(pe->mb_maps[2]);
  pe->skip_forbidden = 0;
  mb.field_flag_coded = 0;
  if (pe->mbaff) {
    if (!bottom) {
      mb.field_flag_coded = 1;
    } else {
      const avce_mb_info& top = pe->mb_info[a - 1];
      if (top.skip_flag) {
        // The pair's flag goes out with the bottom macroblock; when the
        // bottom one is skipped too a decoder infers it instead.
        mb.field_flag_coded = 1;
        if (mb_inferred_field(pe) != (field ? 1 : 0)) pe->skip_forbidden = 1;
      }
    }
  }
  // The source macroblock into the work blocks, through locals: a byte
  // copy into the record could change any of its fields, so they would be
  // read again for every row.
  const avce_mb_planes src = pe->src_at_mb;
  uint8_t* const work[3] = {pe->src_y, pe->src_cb, pe->src_cr};
  {
    const uint8_t* s = src.p[0];
    const ptrdiff_t stride = src.stride[0];
#pragma GCC unroll 16
    for (int32_t y = 0; y < 16; ++y, s += stride) std::memcpy(work[0] + 16 * y, s, 16);
  }
  if (pe->chroma_format_idc && src.p[1]) {
    const int32_t h = pe->mb_height_c, w = pe->mb_width_c;
    if (w == 8) {
      // 4:2:0 and 4:2:2: rows of a fixed eight bytes, copied in place
      // rather than through a library call each, eight rows a step.
      const uint8_t *cb = src.p[1], *cr = src.p[2];
      const ptrdiff_t sb = src.stride[1], sr = src.stride[2];
      for (int32_t y0 = 0; y0 < h; y0 += 8)
#pragma GCC unroll 8
        for (int32_t y = y0; y < y0 + 8; ++y, cb += sb, cr += sr) {
          std::memcpy(work[1] + 16 * y, cb, 8);
          std::memcpy(work[2] + 16 * y, cr, 8);
        }
      return;
    }
    for (int32_t y = 0; y < h; ++y) {
      std::memcpy(work[1] + 16 * y, src.p[1] + y * src.stride[1], size_t(w));
      std::memcpy(work[2] + 16 * y, src.p[2] + y * src.stride[2], size_t(w));
    }
  }
}

int32_t mbaff_field_by_source(const uint8_t* src, int32_t stride) {
  int64_t v = 0, w = 0;
  for (int32_t y = 0; y < 31; ++y)
    for (int32_t x = 0; x < 16; ++x) v += std::abs(src[y * stride + x] - src[(y + 1) * stride + x]);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 16; ++x) w += std::abs(src[y * stride + x] - src[(y + 2) * stride + x]);
  return 28 * v > 32 * w;
}

int32_t mbaff_field_by_presearch(const int32_t* const frame[2], const int32_t* const field[2]) {
  int64_t f = 0, g = 0;
  for (int k = 0; k < 2; ++k)
    for (int i = 3; i < 10; i += 2) {
      f += frame[k][i];
      g += field[k][i];
    }
  return f > g;
}
