// AVX2 members of the luma deblocking kernels: all sixteen columns of a
// horizontal edge, or all sixteen rows of a vertical one, in the 16-bit
// lanes of one register, so the filter runs once per edge instead of once
// per half. Vertical edges turn their rows into columns of bytes as the
// SSE2 members do. Each function that uses AVX2 says so itself (a target
// attribute).
#include <immintrin.h>

#include <cstring>

#include "deblock/deblock_columns.h"
#include "deblock/deblock_kernels.h"

namespace {

using deblock_columns::load_block16;
using deblock_columns::load_columns16;
using deblock_columns::store_block16;
using deblock_columns::store_columns16;

#define AVCE_AVX2 __attribute__((target("avx2")))

AVCE_AVX2 inline __m256i absdiff(__m256i a, __m256i b) {
  return _mm256_abs_epi16(_mm256_sub_epi16(a, b));
}

AVCE_AVX2 inline __m256i select(__m256i mask, __m256i a, __m256i b) {
  return _mm256_blendv_epi8(b, a, mask);
}

AVCE_AVX2 inline __m256i clip3(__m256i lo, __m256i hi, __m256i v) {
  return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi);
}

// |p0 - q0| < alpha, |p1 - p0| < beta, |q1 - q0| < beta
AVCE_AVX2 inline __m256i edge_mask(__m256i p1, __m256i p0, __m256i q0, __m256i q1, __m256i alpha,
                                   __m256i beta) {
  __m256i m = _mm256_cmpgt_epi16(alpha, absdiff(p0, q0));
  m = _mm256_and_si256(m, _mm256_cmpgt_epi16(beta, absdiff(p1, p0)));
  return _mm256_and_si256(m, _mm256_cmpgt_epi16(beta, absdiff(q1, q0)));
}

// tc0[s] for lanes 4s .. 4s + 3.
AVCE_AVX2 inline __m256i segment_tc0(const int8_t tc0[4]) {
  int32_t word;
  std::memcpy(&word, tc0, 4);
  __m128i b = _mm_cvtsi32_si128(word);
  b = _mm_unpacklo_epi8(b, b);
  b = _mm_unpacklo_epi16(b, b);
  return _mm256_cvtepi8_epi16(b);
}

// The normal luma filter on sixteen lanes; tc0 per lane (-1: leave the
// lane). v[0..5] = p2, p1, p0, q0, q1, q2; v[1..4] are replaced.
AVCE_AVX2 inline void luma_core(__m256i* v, __m256i alpha, __m256i beta, __m256i tc0) {
  const __m256i p2 = v[0], p1 = v[1], p0 = v[2], q0 = v[3], q1 = v[4], q2 = v[5];
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
  __m256i m = edge_mask(p1, p0, q0, q1, alpha, beta);
  m = _mm256_and_si256(m, _mm256_cmpgt_epi16(tc0, _mm256_set1_epi16(-1)));
  const __m256i ap = _mm256_and_si256(m, _mm256_cmpgt_epi16(beta, absdiff(p2, p0)));
  const __m256i aq = _mm256_and_si256(m, _mm256_cmpgt_epi16(beta, absdiff(q2, q0)));
  // tc = tC0 + ap + aq (masks are -1 where set)
  const __m256i tc = _mm256_sub_epi16(_mm256_sub_epi16(tc0, ap), aq);
  __m256i d =
      _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1));
  d = _mm256_srai_epi16(_mm256_add_epi16(d, _mm256_set1_epi16(4)), 3);
  d = clip3(_mm256_sub_epi16(zero, tc), tc, d);
  d = _mm256_and_si256(d, m);
  const __m256i clip_hi = _mm256_set1_epi16(255);
  v[2] = clip3(zero, clip_hi, _mm256_add_epi16(p0, d));
  v[3] = clip3(zero, clip_hi, _mm256_sub_epi16(q0, d));
  const __m256i avg = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p0, q0), one), 1);
  const __m256i ntc0 = _mm256_sub_epi16(zero, tc0);
  __m256i dp = _mm256_sub_epi16(_mm256_add_epi16(p2, avg), _mm256_slli_epi16(p1, 1));
  dp = clip3(ntc0, tc0, _mm256_srai_epi16(dp, 1));
  v[1] = _mm256_add_epi16(p1, _mm256_and_si256(dp, ap));
  __m256i dq = _mm256_sub_epi16(_mm256_add_epi16(q2, avg), _mm256_slli_epi16(q1, 1));
  dq = clip3(ntc0, tc0, _mm256_srai_epi16(dq, 1));
  v[4] = _mm256_add_epi16(q1, _mm256_and_si256(dq, aq));
}

// One side of the strong luma filter, x3..x0 on that side and y1 across the
// edge, p0q0 = x0 + y0: (x2 + 2 x1 + 2 p0q0 + y1 + 4) >> 3, (x2 + x1 + p0q0 + 2) >> 2,
// (2 x3 + 3 x2 + x1 + p0q0 + 4) >> 3, and the weaker (2 x1 + x0 + y1 + 2)
// >> 2 for x0. The other side is its mirror.
struct StrongSide {
  __m256i s0, s1, s2, w0;
};

AVCE_AVX2 inline StrongSide strong_side(__m256i x3, __m256i x2, __m256i x1, __m256i x0, __m256i y1,
                                        __m256i p0q0) {
  const __m256i two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
  StrongSide r;
  r.s0 = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(x2, y1),
                       _mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(x1, p0q0), 1), four)),
      3);
  r.s1 =
      _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(x2, x1), _mm256_add_epi16(p0q0, two)), 2);
  r.s2 = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(x3, 1),
                                        _mm256_add_epi16(_mm256_slli_epi16(x2, 1), x2)),
                       _mm256_add_epi16(_mm256_add_epi16(x1, p0q0), four)),
      3);
  r.w0 = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(x1, 1), x0), _mm256_add_epi16(y1, two)),
      2);
  return r;
}

// The strong luma filter on sixteen lanes: v[0..7] = p3 .. q3; v[1..6] are
// replaced.
AVCE_AVX2 inline void luma_intra_core(__m256i* v, __m256i alpha, __m256i beta) {
  const __m256i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3];
  const __m256i q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
  const __m256i two = _mm256_set1_epi16(2);
  const __m256i m = edge_mask(p1, p0, q0, q1, alpha, beta);
  const __m256i strong = _mm256_and_si256(
      m, _mm256_cmpgt_epi16(_mm256_add_epi16(_mm256_srai_epi16(alpha, 2), two), absdiff(p0, q0)));
  const __m256i sp = _mm256_and_si256(strong, _mm256_cmpgt_epi16(beta, absdiff(p2, p0)));
  const __m256i sq = _mm256_and_si256(strong, _mm256_cmpgt_epi16(beta, absdiff(q2, q0)));
  const __m256i p0q0 = _mm256_add_epi16(p0, q0);
  const StrongSide ps = strong_side(p3, p2, p1, p0, q1, p0q0);
  const StrongSide qs = strong_side(q3, q2, q1, q0, p1, p0q0);
  v[1] = select(sp, ps.s2, p2);
  v[2] = select(sp, ps.s1, p1);
  v[3] = select(m, select(sp, ps.s0, ps.w0), p0);
  v[4] = select(m, select(sq, qs.s0, qs.w0), q0);
  v[5] = select(sq, qs.s1, q1);
  v[6] = select(sq, qs.s2, q2);
}

AVCE_AVX2 inline __m256i widen(__m128i bytes) { return _mm256_cvtepu8_epi16(bytes); }

AVCE_AVX2 inline __m128i narrow(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

AVCE_AVX2 void deblock_luma_h_avx2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                                   const int8_t tc0[4]) {
  __m256i v[6];
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) v[i] = widen(load16(q + (i - 3) * stride));
  luma_core(v, _mm256_set1_epi16(int16_t(alpha)), _mm256_set1_epi16(int16_t(beta)),
            segment_tc0(tc0));
#pragma GCC unroll 4
  for (int i = 1; i < 5; ++i) store16(q + (i - 3) * stride, narrow(v[i]));
}

AVCE_AVX2 void deblock_luma_h_intra_avx2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta) {
  __m256i v[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) v[i] = widen(load16(q + (i - 4) * stride));
  luma_intra_core(v, _mm256_set1_epi16(int16_t(alpha)), _mm256_set1_epi16(int16_t(beta)));
#pragma GCC unroll 6
  for (int i = 1; i < 7; ++i) store16(q + (i - 4) * stride, narrow(v[i]));
}

namespace {

// The normal filter on eight byte columns c[0..7] = p3 .. q3 of sixteen
// rows; c[2..5] are replaced.
AVCE_AVX2 inline void luma_normal_columns(__m128i* c, __m256i a, __m256i b, const int8_t tc0[4]) {
  __m256i v[6];
#pragma GCC unroll 6
  for (int j = 0; j < 6; ++j) v[j] = widen(c[j + 1]);
  luma_core(v, a, b, segment_tc0(tc0));
#pragma GCC unroll 4
  for (int j = 1; j < 5; ++j) c[j + 1] = narrow(v[j]);
}

// The strong filter on eight byte columns p3 .. q3; c[1..6] are replaced.
AVCE_AVX2 inline void luma_strong_columns(__m128i* c, __m256i a, __m256i b) {
  __m256i v[8];
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) v[j] = widen(c[j]);
  luma_intra_core(v, a, b);
#pragma GCC unroll 6
  for (int j = 1; j < 7; ++j) c[j] = narrow(v[j]);
}

}  // namespace

AVCE_AVX2 void deblock_luma_v_avx2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                                   const int8_t tc0[4]) {
  __m128i col[8];
  load_columns16(q, stride, col);
  luma_normal_columns(col, _mm256_set1_epi16(int16_t(alpha)), _mm256_set1_epi16(int16_t(beta)),
                      tc0);
  store_columns16(q, stride, col);
}

AVCE_AVX2 void deblock_luma_v_intra_avx2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta) {
  __m128i col[8];
  load_columns16(q, stride, col);
  luma_strong_columns(col, _mm256_set1_epi16(int16_t(alpha)), _mm256_set1_epi16(int16_t(beta)));
  store_columns16(q, stride, col);
}

namespace {

// col[0..3]: samples q - 4 .. q - 1 (with the left edge), col[4..19]: the
// macroblock; edge k filters col[4k .. 4k + 7]. The left samples come from
// row loads of their own at q - 8, which the left macroblock's last stores
// hold whole, so that no load waits for two stores.
template <bool kLeft>
AVCE_AVX2 __attribute__((always_inline)) inline void luma_v_block(uint8_t* q, int32_t stride,
                                                                  const deblock_v_edge e[4]) {
  __m128i col[20], left[8];
  if (kLeft) {
    load_columns16(q - 4, stride, left);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) col[j] = left[4 + j];
  }
  load_block16(q, stride, col + 4);
#pragma GCC unroll 4
  for (int k = kLeft ? 0 : 1; k < 4; ++k) {
    if (!e[k].kind) continue;
    const __m256i a = _mm256_set1_epi16(int16_t(e[k].alpha)),
                  b = _mm256_set1_epi16(int16_t(e[k].beta));
    if (e[k].kind == 2)
      luma_strong_columns(col + 4 * k, a, b);
    else
      luma_normal_columns(col + 4 * k, a, b, e[k].tc0);
  }
  store_block16(q, stride, col + 4);
  if (kLeft) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) left[4 + j] = col[j];
    store_columns16(q - 4, stride, left);
  }
}

}  // namespace

// As the SSE2 member: the whole macroblock as columns once when three or
// four edges filter.
AVCE_AVX2 void deblock_luma_v_mb_avx2(uint8_t* q, int32_t stride, const deblock_v_edge e[4]) {
  const int active = (e[0].kind != 0) + (e[1].kind != 0) + (e[2].kind != 0) + (e[3].kind != 0);
  if (active < 3) {
    // One or two edges: their own eight columns each are cheaper than the
    // whole block.
    for (int k = 0; k < 4; ++k) {
      if (e[k].kind == 2)
        deblock_luma_v_intra_avx2(q + 4 * k, stride, e[k].alpha, e[k].beta);
      else if (e[k].kind == 1)
        deblock_luma_v_avx2(q + 4 * k, stride, e[k].alpha, e[k].beta, e[k].tc0);
    }
    return;
  }
  if (e[0].kind)
    luma_v_block<true>(q, stride, e);
  else
    luma_v_block<false>(q, stride, e);
}
