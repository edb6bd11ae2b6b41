// Plain members of the pixel primitives and the chroma-format wrappers.
#include <algorithm>
#include <cstdlib>

#include "video/common/pixel.h"

// Both plane pointers are bases sharing one pitch, and x and y place the block in each. Nothing is
// clipped, so the caller must make sure the displaced block lies in readable memory, including one
// more column or row when that component is a half-sample one.
void mpv_pred_block_c(uint8_t* dst, int pitch, int x, int y, int width, int height,
                      const uint8_t* ref, int mvx, int mvy) {
  // Vectors count half samples. The shift rounds down and the low bit holds the remaining half,
  // which also works for negatives: -3 gives -2 whole samples plus a half, or -1.5.
  const uint8_t* s = ref + (y + (mvy >> 1)) * pitch + x + (mvx >> 1);
  uint8_t* d = dst + y * pitch + x;
  const int hx = mvx & 1, hy = mvy & 1;
  for (int r = 0; r < height; ++r, s += pitch, d += pitch) {
    for (int c = 0; c < width; ++c) {
      int a = s[c];
      if (!hx && !hy) {
        d[c] = static_cast<uint8_t>(a);
      } else if (hx && !hy) {
        d[c] = static_cast<uint8_t>((a + s[c + 1] + 1) >> 1);
      } else if (!hx) {
        d[c] = static_cast<uint8_t>((a + s[c + pitch] + 1) >> 1);
      } else {
        // Adding 2 rounds the mean of four to nearest with halves upward: 1, 2, 3 and 4 sum to 10
        // and give 3.
        d[c] = static_cast<uint8_t>((a + s[c + 1] + s[c + pitch] + s[c + pitch + 1] + 2) >> 2);
      }
    }
  }
}

void mpv_pred_block_bi_c(uint8_t* dst, int pitch, int x, int y, int width, int height,
                         const uint8_t* ref1, int mv1x, int mv1y, const uint8_t* ref2, int mv2x,
                         int mv2y) {
  // Each reference predicted (and rounded) on its own, then averaged.
  uint8_t p1[16 * 16], p2[16 * 16];
  // The row stride of the local blocks, which hold 16x16 samples; a greater width or height would
  // overrun them.
  const int n = 16;
  // Predict into local blocks by pointing a virtual plane at them.
  for (int pass = 0; pass < 2; ++pass) {
    const uint8_t* ref = pass ? ref2 : ref1;
    int mvx = pass ? mv2x : mv1x, mvy = pass ? mv2y : mv1y;
    uint8_t* out = pass ? p2 : p1;
    const uint8_t* s = ref + (y + (mvy >> 1)) * pitch + x + (mvx >> 1);
    const int hx = mvx & 1, hy = mvy & 1;
    for (int r = 0; r < height; ++r, s += pitch) {
      for (int c = 0; c < width; ++c) {
        int a = s[c], v;
        if (!hx && !hy)
          v = a;
        else if (hx && !hy)
          v = (a + s[c + 1] + 1) >> 1;
        else if (!hx)
          v = (a + s[c + pitch] + 1) >> 1;
        else
          v = (a + s[c + 1] + s[c + pitch] + s[c + pitch + 1] + 2) >> 2;
        out[r * n + c] = static_cast<uint8_t>(v);
      }
    }
  }
  uint8_t* d = dst + y * pitch + x;
  // The output is written only after both references have been read. Rounding twice is part of the
  // result: a half-sample mean of 0 and 1 gives 1, and averaging that with 0 gives 1, where a
  // single rounding of 0.25 would give 0.
  for (int r = 0; r < height; ++r, d += pitch)
    for (int c = 0; c < width; ++c)
      d[c] = static_cast<uint8_t>((p1[r * n + c] + p2[r * n + c] + 1) >> 1);
}

// Here dst is the block's own top-left sample, not a plane base. Values are centred on zero, so
// -200 is stored as 0, 0 as 128 and 300 as 255.
void mpv_put_block_c(uint8_t* dst, int pitch, const int16_t* block) {
  for (int r = 0; r < 8; ++r, dst += pitch)
    for (int c = 0; c < 8; ++c)
      dst[c] = static_cast<uint8_t>(std::clamp<int>(block[r * 8 + c], -128, 127) + 128);
}

// The sum is formed in int before clamping, so 250 + 10 is stored as 255 instead of wrapping to 4.
void mpv_add_block_c(uint8_t* dst, int pitch, const int16_t* block) {
  for (int r = 0; r < 8; ++r, dst += pitch)
    for (int c = 0; c < 8; ++c)
      dst[c] = static_cast<uint8_t>(std::clamp(dst[c] + block[r * 8 + c], 0, 255));
}

void mpv_pred_pair_c(uint8_t* dst1, uint8_t* dst2, int pitch, int x, int y, int width, int height,
                     const uint8_t* ref1, const uint8_t* ref2, int mvx, int mvy) {
  mpv_pred_block_c(dst1, pitch, x, y, width, height, ref1, mvx, mvy);
  mpv_pred_block_c(dst2, pitch, x, y, width, height, ref2, mvx, mvy);
}

// The a planes belong to the first reference and the b planes to the second, so each output
// combines an a plane with the b plane of the same number.
void mpv_pred_pair_bi_c(uint8_t* dst1, uint8_t* dst2, int pitch, int x, int y, int width,
                        int height, const uint8_t* a1, const uint8_t* a2, int mv1x, int mv1y,
                        const uint8_t* b1, const uint8_t* b2, int mv2x, int mv2y) {
  mpv_pred_block_bi_c(dst1, pitch, x, y, width, height, a1, mv1x, mv1y, b1, mv2x, mv2y);
  mpv_pred_block_bi_c(dst2, pitch, x, y, width, height, a2, mv1x, mv1y, b2, mv2x, mv2y);
}

// Division drops the fraction toward zero, unlike the shift used for luma positions: -3 becomes
// -1, where -3 >> 1 would be -2.
static inline int half_toward_zero(int v) { return v / 2; }

// Goes through mpv_slots, so the slots must be filled before the first call. sx and sy are 1 where
// chroma has half the luma resolution in that direction and 0 where it has the same.
static void predict_planes(const mpv_planes* dst, const mpv_planes* ref, int mvx, int mvy, int lp,
                           int cp, int w, int h, int x, int y, int sx, int sy) {
  mpv_slots.pred_block(dst->y, lp, x, y, w, h, ref->y, mvx, mvy);
  // A vector component is halved only in a subsampled direction. The result still counts half
  // samples, now of the chroma plane.
  int cmx = sx ? half_toward_zero(mvx) : mvx, cmy = sy ? half_toward_zero(mvy) : mvy;
  // With both shifts at 1, a 16x16 block at (32, 48) becomes an 8x8 chroma block at (16, 24).
  int cx = x >> sx, cy = y >> sy, cw = w >> sx, ch = h >> sy;
  mpv_slots.pred_pair(dst->cb, dst->cr, cp, cx, cy, cw, ch, ref->cb, ref->cr, cmx, cmy);
}

// Kept apart from the luma step so that the full bidirectional wrappers and the chroma-only ones
// share the same vector and position arithmetic.
static void predict_chroma_bi(const mpv_planes* dst, const mpv_planes* r1, int m1x, int m1y,
                              const mpv_planes* r2, int m2x, int m2y, int cp, int w, int h, int x,
                              int y, int sx, int sy) {
  int c1x = sx ? half_toward_zero(m1x) : m1x, c1y = sy ? half_toward_zero(m1y) : m1y;
  int c2x = sx ? half_toward_zero(m2x) : m2x, c2y = sy ? half_toward_zero(m2y) : m2y;
  int cx = x >> sx, cy = y >> sy, cw = w >> sx, ch = h >> sy;
  mpv_slots.pred_pair_bi(dst->cb, dst->cr, cp, cx, cy, cw, ch, r1->cb, r1->cr, c1x, c1y, r2->cb,
                         r2->cr, c2x, c2y);
}

static void predict_planes_bi(const mpv_planes* dst, const mpv_planes* r1, int m1x, int m1y,
                              const mpv_planes* r2, int m2x, int m2y, int lp, int cp, int w, int h,
                              int x, int y, int sx, int sy) {
  mpv_slots.pred_block_bi(dst->y, lp, x, y, w, h, r1->y, m1x, m1y, r2->y, m2x, m2y);
  predict_chroma_bi(dst, r1, m1x, m1y, r2, m2x, m2y, cp, w, h, x, y, sx, sy);
}

void mpv_predict_420(const mpv_planes* d, const mpv_planes* r, int mx, int my, int lp, int cp,
                     int w, int h, int x, int y) {
  predict_planes(d, r, mx, my, lp, cp, w, h, x, y, 1, 1);
}
// 4:2:2 halves chroma across but not down, so the vertical vector, position and height pass
// through unchanged.
void mpv_predict_422(const mpv_planes* d, const mpv_planes* r, int mx, int my, int lp, int cp,
                     int w, int h, int x, int y) {
  predict_planes(d, r, mx, my, lp, cp, w, h, x, y, 1, 0);
}
void mpv_predict_444(const mpv_planes* d, const mpv_planes* r, int mx, int my, int lp, int cp,
                     int w, int h, int x, int y) {
  predict_planes(d, r, mx, my, lp, cp, w, h, x, y, 0, 0);
}
void mpv_predict_bi_420(const mpv_planes* d, const mpv_planes* r1, int m1x, int m1y,
                        const mpv_planes* r2, int m2x, int m2y, int lp, int cp, int w, int h, int x,
                        int y) {
  predict_planes_bi(d, r1, m1x, m1y, r2, m2x, m2y, lp, cp, w, h, x, y, 1, 1);
}
void mpv_predict_bi_422(const mpv_planes* d, const mpv_planes* r1, int m1x, int m1y,
                        const mpv_planes* r2, int m2x, int m2y, int lp, int cp, int w, int h, int x,
                        int y) {
  predict_planes_bi(d, r1, m1x, m1y, r2, m2x, m2y, lp, cp, w, h, x, y, 1, 0);
}
void mpv_predict_bi_444(const mpv_planes* d, const mpv_planes* r1, int m1x, int m1y,
                        const mpv_planes* r2, int m2x, int m2y, int lp, int cp, int w, int h, int x,
                        int y) {
  predict_planes_bi(d, r1, m1x, m1y, r2, m2x, m2y, lp, cp, w, h, x, y, 0, 0);
}

// The unnamed luma pitch keeps the signature equal to mpv_predict_bi_fn, so one pointer type can
// hold either the full or the chroma-only wrapper.
void mpv_predict_bi_chroma_420(const mpv_planes* d, const mpv_planes* r1, int m1x, int m1y,
                               const mpv_planes* r2, int m2x, int m2y, int, int cp, int w, int h,
                               int x, int y) {
  predict_chroma_bi(d, r1, m1x, m1y, r2, m2x, m2y, cp, w, h, x, y, 1, 1);
}
void mpv_predict_bi_chroma_422(const mpv_planes* d, const mpv_planes* r1, int m1x, int m1y,
                               const mpv_planes* r2, int m2x, int m2y, int, int cp, int w, int h,
                               int x, int y) {
  predict_chroma_bi(d, r1, m1x, m1y, r2, m2x, m2y, cp, w, h, x, y, 1, 0);
}
void mpv_predict_bi_chroma_444(const mpv_planes* d, const mpv_planes* r1, int m1x, int m1y,
                               const mpv_planes* r2, int m2x, int m2y, int, int cp, int w, int h,
                               int x, int y) {
  predict_chroma_bi(d, r1, m1x, m1y, r2, m2x, m2y, cp, w, h, x, y, 0, 0);
}

// Calls the plain members directly instead of the slots, so its result does not depend on which
// level was selected at load.
void mpv_mb_420_c(const mpv_planes* d, const mpv_planes* r, int mvx, int mvy,
                  const mpv_mb_place* at) {
  const int x = at->x, y = at->y;
  mpv_pred_block_c(d->y, at->luma_pitch, x, y, 16, 16, r->y, mvx, mvy);
  mpv_pred_pair_c(d->cb, d->cr, at->chroma_pitch, x >> 1, y >> 1, 8, 8, r->cb, r->cr,
                  half_toward_zero(mvx), half_toward_zero(mvy));
}

void mpv_mb_bi_chroma_420_c(const mpv_planes* d, const mpv_planes* r1, const mpv_planes* r2,
                            const int* mv, const mpv_mb_place* at) {
  mpv_pred_pair_bi_c(d->cb, d->cr, at->chroma_pitch, at->x >> 1, at->y >> 1, 8, 8, r1->cb, r1->cr,
                     half_toward_zero(mv[0]), half_toward_zero(mv[1]), r2->cb, r2->cr,
                     half_toward_zero(mv[2]), half_toward_zero(mv[3]));
}

// The chroma half is the separate chroma member, so predicting the luma elsewhere and then calling
// that member gives the same chroma.
void mpv_mb_bi_420_c(const mpv_planes* d, const mpv_planes* r1, const mpv_planes* r2, const int* mv,
                     const mpv_mb_place* at) {
  mpv_pred_block_bi_c(d->y, at->luma_pitch, at->x, at->y, 16, 16, r1->y, mv[0], mv[1], r2->y, mv[2],
                      mv[3]);
  mpv_mb_bi_chroma_420_c(d, r1, r2, mv, at);
}

int mpv_luma_bi_sad_c(uint8_t* dst, const uint8_t* r1, const uint8_t* r2, const int* mv,
                      const uint8_t* cur, const mpv_mb_place* at) {
  const int lp = at->luma_pitch;
  mpv_pred_block_bi_c(dst, lp, at->x, at->y, 16, 16, r1, mv[0], mv[1], r2, mv[2], mv[3]);
  // dst is a plane base and needs the macroblock's offset, while cur already points at the
  // macroblock. The prediction stays in dst for the caller, and the sum is at most 256 * 255 =
  // 65280.
  const uint8_t* d = dst + at->y * lp + at->x;
  int sad = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) sad += std::abs(d[r * lp + c] - cur[r * lp + c]);
  return sad;
}

const char* mpv_picture_type_name(int type) {
  static const char* names[8] = {
      "unknown pic type 0", "I", "P", "B", "D", "unknown pic type 5", "unknown pic type 6",
      "unknown pic type 7"};
  // The mask keeps the index inside the table for any int: 9 gives "I" and -1 gives the last
  // entry. The strings are static and must not be freed.
  return names[type & 7];
}
