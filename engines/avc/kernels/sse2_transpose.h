#pragma once
// The 4x4 transpose of 32-bit lanes the SSE2 Hadamard kernels share: four
// rows in, four columns out.
#include <emmintrin.h>

namespace avce_sse2 {

inline __attribute__((always_inline)) void transpose4x4_32(__m128i& r0, __m128i& r1, __m128i& r2,
                                                           __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
  const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t2);
  r1 = _mm_unpackhi_epi64(t0, t2);
  r2 = _mm_unpacklo_epi64(t1, t3);
  r3 = _mm_unpackhi_epi64(t1, t3);
}

}  // namespace avce_sse2
