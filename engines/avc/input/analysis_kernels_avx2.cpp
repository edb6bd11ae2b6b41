// AVX2 member of the analysis family's block sum: 32 samples of a row a
// step, then 16 and 8.
#include <immintrin.h>

#include "input/input_kernels.h"

// Sums absolute differences over a block, taking the widest load that still fits the rest of each
// row: 56 samples take one step of 32, one of 16 and one of 8. The width must be a multiple of 8,
// or the last loop reads and counts samples past it.
__attribute__((target("avx2"))) uint32_t avce_sad_block_avx2(const uint8_t* a, int32_t ap,
                                                             const uint8_t* b, int32_t bp,
                                                             int32_t width, int32_t rows) {
  __m256i wide = _mm256_setzero_si256();
  __m128i acc = _mm_setzero_si128();
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* ra = a + y * ap;
    const uint8_t* rb = b + y * bp;
    int32_t x = 0;
    for (; x + 32 <= width; x += 32)
      wide = _mm256_add_epi64(
          wide, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra + x)),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + x))));
    for (; x + 16 <= width; x += 16)
      acc = _mm_add_epi64(acc,
                          _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + x)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + x))));
    // The 8-byte loads zero the upper half of both registers, so only the low lane grows.
    for (; x < width; x += 8)
      acc = _mm_add_epi64(acc,
                          _mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ra + x)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rb + x))));
  }
  // The sums sit in 64-bit lanes: four fold into two here, and the return adds those two.
  acc = _mm_add_epi64(
      acc, _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1)));
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(acc, _mm_srli_si128(acc, 8))));
}
