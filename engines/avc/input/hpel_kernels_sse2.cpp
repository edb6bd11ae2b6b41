// SSE2 members of the half-sample family: sixteen or eight outputs per step
// in 16-bit lanes, the rest of a row by the plain member.
#include <emmintrin.h>

#include "input/input_kernels.h"

namespace {

inline __m128i load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

inline __m128i load16s(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

// a - 5b + 20c with a, b, c the sums of the outer, middle and inner taps.
inline __m128i tap6(__m128i a, __m128i b, __m128i c) {
  const __m128i b5 = _mm_add_epi16(_mm_slli_epi16(b, 2), b);
  const __m128i c20 = _mm_slli_epi16(_mm_add_epi16(_mm_slli_epi16(c, 2), c), 2);
  return _mm_add_epi16(_mm_sub_epi16(a, b5), c20);
}

inline __m128i loadu(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Six rows or columns of 16 samples: the two halves of the taps in 16-bit
// lanes, filtered and, in `lo` and `hi`, left unrounded.
inline void tap6_16(const __m128i t[6], __m128i* lo, __m128i* hi) {
  const __m128i z = _mm_setzero_si128();
  __m128i a = _mm_add_epi16(_mm_unpacklo_epi8(t[0], z), _mm_unpacklo_epi8(t[5], z));
  __m128i b = _mm_add_epi16(_mm_unpacklo_epi8(t[1], z), _mm_unpacklo_epi8(t[4], z));
  __m128i c = _mm_add_epi16(_mm_unpacklo_epi8(t[2], z), _mm_unpacklo_epi8(t[3], z));
  *lo = tap6(a, b, c);
  a = _mm_add_epi16(_mm_unpackhi_epi8(t[0], z), _mm_unpackhi_epi8(t[5], z));
  b = _mm_add_epi16(_mm_unpackhi_epi8(t[1], z), _mm_unpackhi_epi8(t[4], z));
  c = _mm_add_epi16(_mm_unpackhi_epi8(t[2], z), _mm_unpackhi_epi8(t[3], z));
  *hi = tap6(a, b, c);
}

}  // namespace

void avce_hpel_h_sse2(uint8_t* dst, const uint8_t* s, int32_t n) {
  const __m128i r16 = _mm_set1_epi16(16);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i t[6] = {loadu(s + i - 2), loadu(s + i - 1), loadu(s + i),
                          loadu(s + i + 1), loadu(s + i + 2), loadu(s + i + 3)};
    __m128i lo, hi;
    tap6_16(t, &lo, &hi);
    lo = _mm_srai_epi16(_mm_add_epi16(lo, r16), 5);
    hi = _mm_srai_epi16(_mm_add_epi16(hi, r16), 5);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_add_epi16(load8(s + i - 2), load8(s + i + 3));
    const __m128i b = _mm_add_epi16(load8(s + i - 1), load8(s + i + 2));
    const __m128i c = _mm_add_epi16(load8(s + i), load8(s + i + 1));
    store8(dst + i, _mm_srai_epi16(_mm_add_epi16(tap6(a, b, c), r16), 5));
  }
  if (i < n) avce_hpel_h_plain(dst + i, s + i, n - i);
}

void avce_hpel_v_sse2(uint8_t* dst, int16_t* sums, const uint8_t* s, int32_t p, int32_t n) {
  const __m128i r16 = _mm_set1_epi16(16);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint8_t* c0 = s + i;
    const __m128i t[6] = {loadu(c0 - 2 * p), loadu(c0 - p),     loadu(c0),
                          loadu(c0 + p),     loadu(c0 + 2 * p), loadu(c0 + 3 * p)};
    __m128i lo, hi;
    tap6_16(t, &lo, &hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8), hi);
    lo = _mm_srai_epi16(_mm_add_epi16(lo, r16), 5);
    hi = _mm_srai_epi16(_mm_add_epi16(hi, r16), 5);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
  for (; i + 8 <= n; i += 8) {
    const uint8_t* c0 = s + i;
    const __m128i a = _mm_add_epi16(load8(c0 - 2 * p), load8(c0 + 3 * p));
    const __m128i b = _mm_add_epi16(load8(c0 - p), load8(c0 + 2 * p));
    const __m128i c = _mm_add_epi16(load8(c0), load8(c0 + p));
    const __m128i v = tap6(a, b, c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), v);
    store8(dst + i, _mm_srai_epi16(_mm_add_epi16(v, r16), 5));
  }
  if (i < n) avce_hpel_v_plain(dst + i, sums + i, s + i, p, n - i);
}

void avce_hpel_c_sse2(uint8_t* dst, const int16_t* s, int32_t n) {
  const __m128i r32 = _mm_set1_epi16(32);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_add_epi16(load16s(s + i - 2), load16s(s + i + 3));
    const __m128i b = _mm_add_epi16(load16s(s + i - 1), load16s(s + i + 2));
    const __m128i c = _mm_add_epi16(load16s(s + i), load16s(s + i + 1));
    __m128i t = _mm_srai_epi16(_mm_sub_epi16(a, b), 2);
    t = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(t, b), c), 2);
    t = _mm_add_epi16(t, c);
    store8(dst + i, _mm_srai_epi16(_mm_add_epi16(t, r32), 6));
  }
  if (i < n) avce_hpel_c_plain(dst + i, s + i, n - i);
}
