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

// The rows of a block 16 bytes apart in one register: four 4-byte rows of
// a 4x4 block as its quarters, or two 8-byte rows as its halves.
template <int Size>
inline __m128i load_block_rows(const uint8_t* p) {
  if constexpr (Size == 4) {
    const __m128i a = _mm_unpacklo_epi32(load32(p), load32(p + 16));
    const __m128i b = _mm_unpacklo_epi32(load32(p + 32), load32(p + 48));
    return _mm_unpacklo_epi64(a, b);
  } else {
    return _mm_unpacklo_epi64(load64(p), load64(p + 16));
  }
}

}  // namespace avce_sse2
