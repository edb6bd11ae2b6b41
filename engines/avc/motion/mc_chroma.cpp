// Chroma interpolation by fraction, from a clamped copy of the covered
// samples where the block reaches outside the plane.
#include "motion/mc_chroma.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "motion/mc_table.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "plat/prefetch.h"

namespace {

void inside_plain(uint8_t* dst, const uint8_t* s, int32_t stride, int32_t fx, int32_t fy,
                  int32_t sx, int32_t sy, int32_t w, int32_t h) {
  const int32_t ux = 1 << sx, uy = 1 << sy;
  for (int32_t j = 0; j < h; ++j, s += stride)
    for (int32_t i = 0; i < w; ++i) {
      int32_t v;
      if (fx && fy)
        v = ((ux - fx) * (uy - fy) * s[i] + fx * (uy - fy) * s[i + 1] +
             (ux - fx) * fy * s[i + stride] + fx * fy * s[i + stride + 1] + (1 << (sx + sy - 1))) >>
            (sx + sy);
      else if (fx)
        v = ((ux - fx) * s[i] + fx * s[i + 1] + (1 << (sx - 1))) >> sx;
      else if (fy)
        v = ((uy - fy) * s[i] + fy * s[i + stride] + (1 << (sy - 1))) >> sy;
      else
        v = s[i];
      dst[16 * j + i] = uint8_t(v);
    }
}

// A 4:2:0 block of width 4 or 8 inside the plane through the kernel table.
void inside_kernels(uint8_t* dst, const uint8_t* s, int32_t stride, int32_t fx, int32_t fy,
                    int32_t w, int32_t h) {
  const avce_mc_kernels& k = mc_kernels();
  if (fx && fy) {
    const int32_t wt[4] = {(8 - fx) * (8 - fy), fx * (8 - fy), (8 - fx) * fy, fx * fy};
    (w == 4 ? k.chroma_2d4 : k.chroma_2d8)(dst, s, stride, h, wt);
  } else if (fx) {
    (w == 4 ? k.chroma_h4 : k.chroma_h8)(dst, s, stride, h, fx);
  } else if (fy) {
    (w == 4 ? k.chroma_v4 : k.chroma_v8)(dst, s, stride, h, fy);
  } else if (w == 8) {
    // Rows of a full-sample vector as whole words, not calls.
    for (int32_t j = 0; j < h; ++j) std::memcpy(dst + 16 * j, s + ptrdiff_t(j) * stride, 8);
  } else {
    for (int32_t j = 0; j < h; ++j) std::memcpy(dst + 16 * j, s + ptrdiff_t(j) * stride, 4);
  }
}

// The lines of both planes over `Rows` rows, unrolled: a whole
// macroblock's block (8 rows and the one below) or an 8x8 block's (4 and 1).
inline void request_rows(uintptr_t q0, uintptr_t q1, int32_t stride0, int32_t stride1,
                         int32_t rows) {
  for (int32_t j = 0; j < rows; ++j, q0 += uintptr_t(stride0), q1 += uintptr_t(stride1)) {
    __builtin_prefetch(reinterpret_cast<const void*>(q0));
    __builtin_prefetch(reinterpret_cast<const void*>(q1));
  }
}
template <int Rows>
inline void request_rows(uintptr_t q0, uintptr_t q1, int32_t stride0, int32_t stride1) {
#pragma GCC unroll 9
  for (int32_t j = 0; j < Rows; ++j, q0 += uintptr_t(stride0), q1 += uintptr_t(stride1)) {
    __builtin_prefetch(reinterpret_cast<const void*>(q0));
    __builtin_prefetch(reinterpret_cast<const void*>(q1));
  }
}

avce_mc_chroma_plane plane_of(const avce_ref_picture* r, int32_t c) {
  return {r->planes[1 + c], r->strides[1 + c], r->chroma_width, r->chroma_height};
}

// A 4:2:0 chroma block's place in its reference: the eighth-sample
// position of the macroblock's chroma moved by the vector (and the field
// offset of a field reference), split into whole samples and fractions.
struct ChromaAt {
  const avce_ref_picture* r;
  int32_t cx, cy, fx, fy, ix, iy;
};

ChromaAt chroma_at(const avce_picture_encoder* pe, int32_t x0, int32_t y0, int32_t list,
                   int32_t ref_idx, const int16_t mv[2]) {
  const avce_ref_lists* l = pe->ref_lists;
  ChromaAt a;
  a.r = l->ref_list[list][ref_idx];
  a.cx = (pe->mb_cx << 3) + mv[0];
  a.cy = (pe->mb_cy << 3) + mv[1] + l->chroma_field_offset[list][ref_idx];
  a.fx = a.cx & 7, a.fy = a.cy & 7;
  a.ix = (a.cx >> 3) + x0, a.iy = (a.cy >> 3) + y0;
  return a;
}

// Both planes' rows for the blocks that follow along the row, h + 1 rows
// from each block's start. (Addresses as integers: the lines may lie past
// the plane's end, which a request never reads.)
void request_following(const avce_ref_picture* r, const uint8_t* s0, const uint8_t* s1, int32_t h) {
  const uintptr_t q0 = reinterpret_cast<uintptr_t>(s0) + 64;
  const uintptr_t q1 = reinterpret_cast<uintptr_t>(s1) + 64;
  if (h == 8)
    request_rows<9>(q0, q1, r->strides[1], r->strides[2]);
  else if (h == 4)
    request_rows<5>(q0, q1, r->strides[1], r->strides[2]);
  else
    request_rows(q0, q1, r->strides[1], r->strides[2], h + 1);
}

}  // namespace

void mc_chroma_interpolate(uint8_t* dst, const avce_mc_chroma_plane& p, int32_t cx, int32_t cy,
                           int32_t sx, int32_t sy, int32_t x0, int32_t y0, int32_t w, int32_t h,
                           bool kernels) {
  if (w <= 0 || h <= 0) return;
  dst += 16 * y0 + x0;
  const int32_t fx = cx & ((1 << sx) - 1), fy = cy & ((1 << sy) - 1);
  const int32_t ix = (cx >> sx) + x0, iy = (cy >> sy) + y0;
  const uint8_t* s;
  int32_t stride = p.stride;
  // A block reaching outside reads a copy of the samples it covers with
  // every position clamped into the plane; the filters then run on it as
  // on any block inside.
  constexpr int32_t kEdgeStride = 24;
  uint8_t edge[17 * kEdgeStride];
  if (ix < 0 || iy < 0 || ix + w - 1 + (fx != 0) > p.width - 1 ||
      iy + h - 1 + (fy != 0) > p.height - 1) {
    for (int32_t j = 0; j <= h; ++j) {
      const uint8_t* row = p.data + ptrdiff_t(std::clamp(iy + j, 0, p.height - 1)) * p.stride;
      for (int32_t i = 0; i <= w; ++i)
        edge[kEdgeStride * j + i] = row[std::clamp(ix + i, 0, p.width - 1)];
    }
    s = edge, stride = kEdgeStride;
  } else {
    s = p.data + ptrdiff_t(iy) * p.stride + ix;
  }
  if (!kernels || (w != 4 && w != 8)) {
    inside_plain(dst, s, stride, fx, fy, sx, sy, w, h);
    return;
  }
  inside_kernels(dst, s, stride, fx, fy, w, h);
}

void mc_chroma_420(const avce_picture_encoder* pe, int32_t c, uint8_t* dst, int32_t x0, int32_t y0,
                   int32_t w, int32_t h, int32_t list, int32_t ref_idx, const int16_t mv[2]) {
  const ChromaAt a = chroma_at(pe, x0, y0, list, ref_idx, mv);
  mc_chroma_interpolate(dst, plane_of(a.r, c), a.cx, a.cy, 3, 3, x0, y0, w, h, true);
}

void mc_chroma_420_pair(const avce_picture_encoder* pe, uint8_t* const dst[2], int32_t x0,
                        int32_t y0, int32_t w, int32_t h, int32_t list, int32_t ref_idx,
                        const int16_t mv[2]) {
  const ChromaAt a = chroma_at(pe, x0, y0, list, ref_idx, mv);
  const avce_ref_picture* r = a.r;
  const int32_t fx = a.fx, fy = a.fy, ix = a.ix, iy = a.iy;
  // Both planes have the same size, so one test covers both.
  if ((w != 4 && w != 8) || h <= 0 || ix < 0 || iy < 0 ||
      ix + w - 1 + (fx != 0) > r->chroma_width - 1 ||
      iy + h - 1 + (fy != 0) > r->chroma_height - 1) {
    for (int32_t c = 0; c < 2; ++c)
      mc_chroma_interpolate(dst[c], plane_of(r, c), a.cx, a.cy, 3, 3, x0, y0, w, h, true);
    return;
  }
  uint8_t* const d0 = dst[0] + 16 * y0 + x0;
  uint8_t* const d1 = dst[1] + 16 * y0 + x0;
  const uint8_t* const s0 = r->planes[1] + ptrdiff_t(iy) * r->strides[1] + ix;
  const uint8_t* const s1 = r->planes[2] + ptrdiff_t(iy) * r->strides[2] + ix;
  request_following(r, s0, s1, h);
  if (fx && fy && w == 8) {
    const int32_t wt[4] = {(8 - fx) * (8 - fy), fx * (8 - fy), (8 - fx) * fy, fx * fy};
    mc_kernels().chroma_2d8_pair(d0, d1, s0, s1, r->strides[1], r->strides[2], h, wt);
    return;
  }
  inside_kernels(d0, s0, r->strides[1], fx, fy, w, h);
  inside_kernels(d1, s1, r->strides[2], fx, fy, w, h);
}

bool mc_chroma_420_source(const avce_picture_encoder* pe, int32_t x0, int32_t y0, int32_t h,
                          int32_t list, int32_t ref_idx, const int16_t mv[2],
                          avce_chroma_source* s) {
  const ChromaAt a = chroma_at(pe, x0, y0, list, ref_idx, mv);
  const avce_ref_picture* r = a.r;
  const int32_t fx = a.fx, fy = a.fy, ix = a.ix, iy = a.iy;
  if (h <= 0 || ix < 0 || iy < 0 || ix + 8 > r->chroma_width - 1 || iy + h > r->chroma_height - 1)
    return false;
  s->cb = r->planes[1] + ptrdiff_t(iy) * r->strides[1] + ix;
  s->cr = r->planes[2] + ptrdiff_t(iy) * r->strides[2] + ix;
  s->cb_stride = r->strides[1], s->cr_stride = r->strides[2];
  s->w[0] = (8 - fx) * (8 - fy), s->w[1] = fx * (8 - fy), s->w[2] = (8 - fx) * fy,
  s->w[3] = fx * fy;
  request_following(r, s->cb, s->cr, h);
  return true;
}

void mc_chroma_generic(const avce_picture_encoder* pe, int32_t c, uint8_t* dst, int32_t x0,
                       int32_t y0, int32_t w, int32_t h, int32_t list, int32_t ref_idx,
                       const int16_t mv[2]) {
  const int32_t sx = pe->chroma_mv_shift_x, sy = pe->chroma_mv_shift_y;
  const int32_t cx = (pe->mb_cx << sx) + mv[0];
  const int32_t cy = (pe->mb_cy << sy) + mv[1];
  mc_chroma_interpolate(dst, plane_of(pe->ref_lists->ref_list[list][ref_idx], c), cx, cy, sx, sy,
                        x0, y0, w, h, false);
}

void mc_prefetch_chroma_8x8(const avce_ref_picture* r, int32_t cx, int32_t cy) {
  const int32_t ix = cx >> 3, iy = cy >> 3;
  if (ix < 0 || iy < 0 || ix + 8 > r->chroma_width - 1 || iy + 8 > r->chroma_height - 1) return;
  const uint8_t* p0 = r->planes[1] + ptrdiff_t(iy) * r->strides[1] + ix;
  const uint8_t* p1 = r->planes[2] + ptrdiff_t(iy) * r->strides[2] + ix;
#pragma GCC unroll 9
  for (int32_t j = 0; j < 9; ++j, p0 += r->strides[1], p1 += r->strides[2]) {
    plat::prefetch_l2(p0);
    plat::prefetch_l2(p0 + 8);
    plat::prefetch_l2(p1);
    plat::prefetch_l2(p1 + 8);
  }
}
