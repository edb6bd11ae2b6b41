// AVX2 members of the half-sample family: 32 outputs per step, the rest of
// a row by the SSE2 member. The six taps are three pairs of byte products
// (pmaddubsw): horizontally the even and the odd outputs come from loads
// one sample apart and are interleaved again when packed; vertically the
// rows are interleaved a pair at a time. Every sum fits 16 bits (-2550 ..
// 10710), so the results equal the plain member's. Each function that uses
// AVX2 says so itself (a target attribute).
#include <immintrin.h>

#include "input/hpel_walk.h"
#include "input/input_kernels.h"

namespace {

__attribute__((target("avx2"))) inline __m256i loadu(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void storeu(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// The byte pairs' weights: (1, -5), (20, 20) and (-5, 1).
__attribute__((target("avx2"))) inline __m256i w_outer_first() {
  return _mm256_set1_epi16(int16_t(0xFB01));
}
__attribute__((target("avx2"))) inline __m256i w_inner() { return _mm256_set1_epi16(0x1414); }
__attribute__((target("avx2"))) inline __m256i w_outer_last() {
  return _mm256_set1_epi16(int16_t(0x01FB));
}

// Six taps of pairs p01, p23, p45 of interleaved bytes.
__attribute__((target("avx2"))) inline __m256i taps(__m256i p01, __m256i p23, __m256i p45) {
  return _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(p01, w_outer_first()),
                                           _mm256_maddubs_epi16(p23, w_inner())),
                          _mm256_maddubs_epi16(p45, w_outer_last()));
}

// (v + 16) >> 5 in one step: the rounding multiply gives
// (v * 1024 + 2^14) >> 15.
__attribute__((target("avx2"))) inline __m256i round5(__m256i v) {
  return _mm256_mulhrs_epi16(v, _mm256_set1_epi16(1 << 10));
}

}  // namespace

__attribute__((target("avx2"))) void avce_hpel_h_avx2(uint8_t* dst, const uint8_t* s, int32_t n) {
  // Within each 16-byte lane: the even outputs' bytes, then the odd ones'.
  const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
                                              0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const uint8_t* p = s + i;
    const __m256i even = taps(loadu(p - 2), loadu(p), loadu(p + 2));
    const __m256i odd = taps(loadu(p - 1), loadu(p + 1), loadu(p + 3));
    const __m256i packed = _mm256_packus_epi16(round5(even), round5(odd));
    storeu(dst + i, _mm256_shuffle_epi8(packed, interleave));
  }
  if (i < n) avce_hpel_h_sse2(dst + i, s + i, n - i);
}

__attribute__((target("avx2"))) void avce_hpel_v_avx2(uint8_t* dst, int16_t* sums, const uint8_t* s,
                                                      int32_t p, int32_t n) {
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const uint8_t* c0 = s + i;
    const __m256i r0 = loadu(c0 - 2 * p), r1 = loadu(c0 - p), r2 = loadu(c0);
    const __m256i r3 = loadu(c0 + p), r4 = loadu(c0 + 2 * p), r5 = loadu(c0 + 3 * p);
    // Columns 0-7 and 16-23, then 8-15 and 24-31.
    const __m256i lo = taps(_mm256_unpacklo_epi8(r0, r1), _mm256_unpacklo_epi8(r2, r3),
                            _mm256_unpacklo_epi8(r4, r5));
    const __m256i hi = taps(_mm256_unpackhi_epi8(r0, r1), _mm256_unpackhi_epi8(r2, r3),
                            _mm256_unpackhi_epi8(r4, r5));
    storeu(sums + i, _mm256_permute2x128_si256(lo, hi, 0x20));
    storeu(sums + i + 16, _mm256_permute2x128_si256(lo, hi, 0x31));
    storeu(dst + i, _mm256_packus_epi16(round5(lo), round5(hi)));
  }
  if (i < n) avce_hpel_v_sse2(dst + i, sums + i, s + i, p, n - i);
}

namespace {

// Sixteen centre values from the vertical sums at s, unrounded / 16 as in
// the plain member, then rounded at 64.
__attribute__((target("avx2"))) inline __m256i centre16(const int16_t* s) {
  const __m256i a = _mm256_add_epi16(loadu(s - 2), loadu(s + 3));
  const __m256i b = _mm256_add_epi16(loadu(s - 1), loadu(s + 2));
  const __m256i c = _mm256_add_epi16(loadu(s), loadu(s + 1));
  __m256i t = _mm256_srai_epi16(_mm256_sub_epi16(a, b), 2);
  t = _mm256_srai_epi16(_mm256_add_epi16(_mm256_sub_epi16(t, b), c), 2);
  t = _mm256_add_epi16(t, c);
  // (t + 32) >> 6 as (t * 512 + 2^14) >> 15.
  return _mm256_mulhrs_epi16(t, _mm256_set1_epi16(1 << 9));
}

}  // namespace

__attribute__((target("avx2"))) void avce_hpel_c_avx2(uint8_t* dst, const int16_t* s, int32_t n) {
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i packed = _mm256_packus_epi16(centre16(s + i), centre16(s + i + 16));
    storeu(dst + i, _mm256_permute4x64_epi64(packed, 0xD8));
  }
  if (i < n) avce_hpel_c_sse2(dst + i, s + i, n - i);
}

int32_t avce_hpel_planes_avx2(const avce_plane_ref planes[4], int32_t width, int32_t height,
                              int32_t pad, int32_t extend_luma) {
  avce_hpel_byte_rows<avce_hpel_h_avx2, avce_hpel_v_avx2, avce_hpel_c_avx2> rows;
  return avce_hpel_walk(planes, width, height, pad, extend_luma != 0, rows);
}
