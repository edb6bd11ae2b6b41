// SSE2 members of the horizontal-edge kernels: eight columns per step in
// 16-bit lanes, lanes of a segment with tC0 -1 left as they are.
#include <emmintrin.h>

#include "deblock/deblock_kernels.h"

namespace {

inline __m128i load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

inline void store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

inline __m128i absdiff(__m128i a, __m128i b) {
  __m128i d = _mm_sub_epi16(a, b);
  return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

inline __m128i select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// |p0 - q0| < alpha, |p1 - p0| < beta, |q1 - q0| < beta
inline __m128i edge_mask(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i alpha,
                         __m128i beta) {
  __m128i m = _mm_cmpgt_epi16(alpha, absdiff(p0, q0));
  m = _mm_and_si128(m, _mm_cmpgt_epi16(beta, absdiff(p1, p0)));
  return _mm_and_si128(m, _mm_cmpgt_epi16(beta, absdiff(q1, q0)));
}

inline __m128i clip3(__m128i lo, __m128i hi, __m128i v) {
  return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}

// Eight columns of the normal luma filter; tc holds tC0 per lane (-1: skip).
void luma8(uint8_t* q, int32_t stride, __m128i alpha, __m128i beta, __m128i tc0) {
  const __m128i p2 = load8(q - 3 * stride), p1 = load8(q - 2 * stride), p0 = load8(q - stride);
  const __m128i q0 = load8(q), q1 = load8(q + stride), q2 = load8(q + 2 * stride);
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  __m128i m = edge_mask(p1, p0, q0, q1, alpha, beta);
  m = _mm_and_si128(m, _mm_cmpgt_epi16(tc0, _mm_set1_epi16(-1)));
  const __m128i ap = _mm_and_si128(m, _mm_cmpgt_epi16(beta, absdiff(p2, p0)));
  const __m128i aq = _mm_and_si128(m, _mm_cmpgt_epi16(beta, absdiff(q2, q0)));
  // tc = tC0 + ap + aq (masks are -1 where set)
  const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
  __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
  d = _mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3);
  d = clip3(_mm_sub_epi16(zero, tc), tc, d);
  d = _mm_and_si128(d, m);
  store8(q - stride, _mm_add_epi16(p0, d));
  store8(q, _mm_sub_epi16(q0, d));
  const __m128i avg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), one), 1);
  const __m128i ntc0 = _mm_sub_epi16(zero, tc0);
  __m128i dp = _mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1));
  dp = clip3(ntc0, tc0, _mm_srai_epi16(dp, 1));
  store8(q - 2 * stride, _mm_add_epi16(p1, _mm_and_si128(dp, ap)));
  __m128i dq = _mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1));
  dq = clip3(ntc0, tc0, _mm_srai_epi16(dq, 1));
  store8(q + stride, _mm_add_epi16(q1, _mm_and_si128(dq, aq)));
}

void luma8_intra(uint8_t* q, int32_t stride, __m128i alpha, __m128i beta) {
  const __m128i p3 = load8(q - 4 * stride), p2 = load8(q - 3 * stride);
  const __m128i p1 = load8(q - 2 * stride), p0 = load8(q - stride);
  const __m128i q0 = load8(q), q1 = load8(q + stride);
  const __m128i q2 = load8(q + 2 * stride), q3 = load8(q + 3 * stride);
  const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
  const __m128i m = edge_mask(p1, p0, q0, q1, alpha, beta);
  const __m128i strong = _mm_and_si128(
      m, _mm_cmpgt_epi16(_mm_add_epi16(_mm_srai_epi16(alpha, 2), two), absdiff(p0, q0)));
  const __m128i sp = _mm_and_si128(strong, _mm_cmpgt_epi16(beta, absdiff(p2, p0)));
  const __m128i sq = _mm_and_si128(strong, _mm_cmpgt_epi16(beta, absdiff(q2, q0)));
  const __m128i p0q0 = _mm_add_epi16(p0, q0);
  // p side
  const __m128i sp0 =
      _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, q1),
                                   _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(p1, p0q0), 1), four)),
                     3);
  const __m128i sp1 =
      _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(p0q0, two)), 2);
  const __m128i sp2 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_add_epi16(_mm_slli_epi16(p2, 1), p2)),
                    _mm_add_epi16(_mm_add_epi16(p1, p0q0), four)),
      3);
  const __m128i wp0 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
  // q side
  const __m128i sq0 =
      _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, p1),
                                   _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(q1, p0q0), 1), four)),
                     3);
  const __m128i sq1 =
      _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(p0q0, two)), 2);
  const __m128i sq2 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_add_epi16(_mm_slli_epi16(q2, 1), q2)),
                    _mm_add_epi16(_mm_add_epi16(q1, p0q0), four)),
      3);
  const __m128i wq0 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
  store8(q - 3 * stride, select(sp, sp2, p2));
  store8(q - 2 * stride, select(sp, sp1, p1));
  store8(q - stride, select(m, select(sp, sp0, wp0), p0));
  store8(q, select(m, select(sq, sq0, wq0), q0));
  store8(q + stride, select(sq, sq1, q1));
  store8(q + 2 * stride, select(sq, sq2, q2));
}

}  // namespace

void deblock_luma_h_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                         const int8_t tc0[4]) {
  const __m128i a = _mm_set1_epi16(int16_t(alpha)), b = _mm_set1_epi16(int16_t(beta));
  for (int half = 0; half < 2; ++half) {
    const int8_t t0 = tc0[2 * half], t1 = tc0[2 * half + 1];
    if (t0 < 0 && t1 < 0) continue;
    const __m128i tc = _mm_setr_epi16(t0, t0, t0, t0, t1, t1, t1, t1);
    luma8(q + 8 * half, stride, a, b, tc);
  }
}

void deblock_luma_h_intra_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta) {
  const __m128i a = _mm_set1_epi16(int16_t(alpha)), b = _mm_set1_epi16(int16_t(beta));
  luma8_intra(q, stride, a, b);
  luma8_intra(q + 8, stride, a, b);
}

void deblock_chroma_h_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                           const int8_t tc[4]) {
  const __m128i a = _mm_set1_epi16(int16_t(alpha)), b = _mm_set1_epi16(int16_t(beta));
  const __m128i p1 = load8(q - 2 * stride), p0 = load8(q - stride);
  const __m128i q0 = load8(q), q1 = load8(q + stride);
  const __m128i t = _mm_setr_epi16(tc[0], tc[0], tc[1], tc[1], tc[2], tc[2], tc[3], tc[3]);
  __m128i m = edge_mask(p1, p0, q0, q1, a, b);
  m = _mm_and_si128(m, _mm_cmpgt_epi16(t, _mm_set1_epi16(-1)));
  __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
  d = _mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3);
  d = clip3(_mm_sub_epi16(_mm_setzero_si128(), t), t, d);
  d = _mm_and_si128(d, m);
  store8(q - stride, _mm_add_epi16(p0, d));
  store8(q, _mm_sub_epi16(q0, d));
}
