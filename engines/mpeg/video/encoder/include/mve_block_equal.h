#pragma once
// Whether two 8x8 blocks at one pitch hold the same samples: then their
// difference is zero without fetching it (most blocks of still areas). A
// row is one 8-byte word: a load, an exclusive or with the other row and an
// or into the sum, with no vector packing. The pair forms answer for two
// blocks at once, a row of both in one vector register.
// The coder's blocks beyond the first six and the exact-block members both
// build on these.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mve {

inline bool block_equal(const uint8_t* a, const uint8_t* b, int pitch) {
  uint64_t diff = 0;
  const ptrdiff_t step = pitch;
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    uint64_t x, y;
    std::memcpy(&x, a + r * step, 8);
    std::memcpy(&y, b + r * step, 8);
    diff |= x ^ y;
  }
  return diff == 0;
}

#if defined(__SSE2__)
// Bit 0 when the eight low bytes of d are zero, bit 1 when the eight high
// ones are.
inline uint32_t halves_zero(__m128i d) {
  const uint32_t z = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())));
  return uint32_t((z & 0xFF) == 0xFF) | uint32_t((z >> 8) == 0xFF) << 1;
}

// The eight samples at lo in the low half, those at hi in the high one.
inline __m128i load_halves(const uint8_t* lo, const uint8_t* hi) {
  const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo));
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(l), reinterpret_cast<const double*>(hi)));
}
#endif

// Two blocks side by side (a row of 16 samples): bit 0 when the left block
// of a equals that of b, bit 1 when the right one does.
inline uint32_t block_pair_equal(const uint8_t* a, const uint8_t* b, int pitch) {
#if defined(__SSE2__)
  const ptrdiff_t step = pitch;
  __m128i diff = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + r * step));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + r * step));
    diff = _mm_or_si128(diff, _mm_xor_si128(x, y));
  }
  return halves_zero(diff);
#else
  return uint32_t(block_equal(a, b, pitch)) | uint32_t(block_equal(a + 8, b + 8, pitch)) << 1;
#endif
}

// Two blocks in two planes at one pitch: bit 0 when a0 equals b0, bit 1
// when a1 equals b1.
inline uint32_t block_pair_equal(const uint8_t* a0, const uint8_t* b0, const uint8_t* a1,
                                 const uint8_t* b1, int pitch) {
#if defined(__SSE2__)
  const ptrdiff_t step = pitch;
  __m128i diff = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r)
    diff = _mm_or_si128(diff, _mm_xor_si128(load_halves(a0 + r * step, a1 + r * step),
                                            load_halves(b0 + r * step, b1 + r * step)));
  return halves_zero(diff);
#else
  return uint32_t(block_equal(a0, b0, pitch)) | uint32_t(block_equal(a1, b1, pitch)) << 1;
#endif
}

}  // namespace mve
