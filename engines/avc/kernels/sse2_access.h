#pragma once
// Unaligned 4- and 8-byte loads and stores of the SSE2 kernels: the low
// lanes of a register, the rest zero on load.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace avce_sse2 {

inline __m128i load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void store32(uint8_t* p, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}
inline __m128i load64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void store64(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }

}  // namespace avce_sse2
