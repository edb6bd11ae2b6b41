// Block search on decimated pictures, SSE2 members: rows of 8 or 4 samples
// packed two or four to a register and summed with psadbw.
#include "coarse_search.h"
#include "mve_members.h"
#include "sse2_util.h"

namespace {

using namespace mve_sse2;

inline __m128i pack8x2(const uint8_t* p, int pitch) {
  return _mm_unpacklo_epi64(load8(p), load8(p + pitch));
}
inline __m128i pack4x4(const uint8_t* p, int pitch) {
  __m128i a = _mm_unpacklo_epi32(load4(p), load4(p + pitch));
  __m128i b = _mm_unpacklo_epi32(load4(p + 2 * pitch), load4(p + 3 * pitch));
  return _mm_unpacklo_epi64(a, b);
}
inline __m128i pack4x2(const uint8_t* p, int pitch) {
  return _mm_unpacklo_epi32(load4(p), load4(p + pitch));
}

// Rows of an 8-wide block at positions x and x + 8 in one psadbw: a
// 16-sample load of the reference row against the current row held in
// both halves. Positions are paired like that in runs of 16 columns; the
// SADs of a run are then compared in raster order, so ties keep the first
// position as in the plain loop. The last positions of a row that have no
// partner in the window go one at a time, so no sample past the plain
// member's reads is touched.
template <int H, int SX, int SY>
uint64_t search8(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int x1, int y1,
                 int pitch) {
  static_assert(8 % SX == 0);
  constexpr int G = 8 / SX;  // partner of position i is i + G
  __m128i c2[H], c[H / 2];
  for (int r = 0; r < H; ++r) {
    const __m128i row = load8(cur + r * pitch);
    c2[r] = _mm_unpacklo_epi64(row, row);
  }
  for (int r = 0; r < H / 2; ++r) c[r] = _mm_unpacklo_epi64(c2[2 * r], c2[2 * r + 1]);
  const int n = x1 >= x0 ? (x1 - x0) / SX + 1 : 0;
  int best = 65536;
  uint32_t bx = 0, by = 0;
  for (int y = y0; y <= y1; y += SY) {
    const uint8_t* p = ref + (y - y0) * pitch;
    int i = 0;
    for (; i + 2 * G <= n; i += 2 * G) {
      int s[2 * G];
#pragma GCC unroll 8
      for (int k = 0; k < G; ++k) {
        const uint8_t* q = p + (i + k) * SX;
        __m128i acc = _mm_sad_epu8(loadu(q), c2[0]);
#pragma GCC unroll 8
        for (int r = 1; r < H; ++r)
          acc = _mm_add_epi64(acc, _mm_sad_epu8(loadu(q + r * pitch), c2[r]));
        s[k] = _mm_cvtsi128_si32(acc);
        s[k + G] = _mm_extract_epi16(acc, 4);
      }
#pragma GCC unroll 16
      for (int k = 0; k < 2 * G; ++k)
        if (s[k] < best) best = s[k], bx = uint32_t(x0 + (i + k) * SX), by = uint32_t(y);
    }
    for (; i < n; ++i) {
      const uint8_t* q = p + i * SX;
      __m128i acc = _mm_sad_epu8(pack8x2(q, pitch), c[0]);
#pragma GCC unroll 4
      for (int r = 1; r < H / 2; ++r)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(pack8x2(q + 2 * r * pitch, pitch), c[r]));
      const int sad = sad_total(acc);
      if (sad < best) best = sad, bx = uint32_t(x0 + i * SX), by = uint32_t(y);
    }
  }
  return uint64_t(bx) | (uint64_t(by) << 32);
}

// The current block is loaded once per call; the lambda compares against it.
template <int W, int H, int SX, int SY>
uint64_t search(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int x1, int y1, int pitch) {
  if constexpr (W == 8) {
    return search8<H, SX, SY>(ref, cur, x0, y0, x1, y1, pitch);
  } else if constexpr (H == 4) {
    const __m128i c = pack4x4(cur, pitch);
    return mve_coarse::search<SX, SY>(ref, cur, x0, y0, x1, y1, pitch,
                                      [&](const uint8_t* p, const uint8_t*, int pt) {
                                        return sad_total(_mm_sad_epu8(pack4x4(p, pt), c));
                                      });
  } else {
    const __m128i c = pack4x2(cur, pitch);
    return mve_coarse::search<SX, SY>(ref, cur, x0, y0, x1, y1, pitch,
                                      [&](const uint8_t* p, const uint8_t*, int pt) {
                                        return _mm_cvtsi128_si32(_mm_sad_epu8(pack4x2(p, pt), c));
                                      });
  }
}

uint64_t search_8x8_3x3(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int, int,
                        int pitch) {
  return search<8, 8, 1, 1>(ref, cur, x0, y0, x0 + 2, y0 + 2, pitch);
}

int search_4x2_cost(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int x1, int y1, int px,
                    int py, int pitch, int32_t out[2]) {
  const __m128i c = pack4x2(cur, pitch);
  return mve_coarse::search_cost(ref, cur, x0, y0, x1, y1, px, py, pitch, out,
                                 [&](const uint8_t* p, const uint8_t*, int pt) {
                                   return _mm_cvtsi128_si32(_mm_sad_epu8(pack4x2(p, pt), c));
                                 });
}

}  // namespace

void mve_select_coarse_search_sse2(mve_routines* t) {
  t->search_8x8 = search<8, 8, 1, 1>;
  t->search_8x8_step2 = search<8, 8, 2, 2>;
  t->search_8x8_3x3 = search_8x8_3x3;
  t->search_8x4 = search<8, 4, 1, 1>;
  t->search_4x4 = search<4, 4, 1, 1>;
  t->search_4x4_step2 = search<4, 4, 2, 2>;
  t->search_4x4_step4 = search<4, 4, 4, 4>;
  t->search_4x2 = search<4, 2, 1, 1>;
  t->search_4x2_step2x1 = search<4, 2, 2, 1>;
  t->search_4x2_step4x2 = search<4, 2, 4, 2>;
  t->search_4x2_cost = search_4x2_cost;
}
