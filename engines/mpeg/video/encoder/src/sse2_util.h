/*
 * Wraps the SSE2 loads and stores in short names that take untyped pointers, and adds two
 * horizontal sums and a 16-bit transpose. The helpers are inline and keep no state. load and store
 * need addresses aligned to 16 bytes and can fault otherwise; the other forms take any address.
 */
#pragma once
// Small SSE2 helpers shared by the encoder's vector members.
#include <emmintrin.h>

#include <cstdint>

namespace mve_sse2 {

inline __m128i load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline __m128i loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
// Copying through an integer avoids alignment and aliasing trouble; the upper 12 bytes of the
// result are zero.
inline __m128i load4(const void* p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void store(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
inline void storeu(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline void store8(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }

// Sum of the two 64-bit halves of a psadbw result.
inline int sad_total(__m128i v) {
  // Each half's sum is small enough to fit its low 32 bits, so reading those is enough.
  return _mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
}
// Sum of four 32-bit lanes.
inline int32_t hsum32(__m128i v) {
  // Lanes 1, 2, 3, 4 become 4 and 6 in the low two, then 10 in the lowest.
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return _mm_cvtsi128_si32(v);
}

// Transposes eight rows of eight 16-bit values in place.
inline void transpose8x16(__m128i r[8]) {
  // Interleaving by 16, 32 and then 64 bits gathers columns: b0 holds columns 0 and 1 of rows 0-3,
  // b4 those of rows 4-7, so their low halves make column 0. All rows are read before r is
  // written.
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

}  // namespace mve_sse2
