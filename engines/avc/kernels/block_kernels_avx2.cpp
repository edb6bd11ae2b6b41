// AVX2 members of the 16-wide block measures. The work blocks' rows lie 16
// bytes apart, so two rows are one 256-bit load.
#include <immintrin.h>

#include "kernels/block_kernels.h"

namespace {

template <int H>
__attribute__((target("avx2"))) int32_t sad_blk(const uint8_t* a, const uint8_t* b) {
  __m256i s = _mm256_setzero_si256();
  __m256i t = _mm256_setzero_si256();
  for (int y = 0; y < H; y += 4) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * y));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16 * y));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * y + 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16 * y + 32));
    s = _mm256_add_epi32(s, _mm256_sad_epu8(a0, b0));
    t = _mm256_add_epi32(t, _mm256_sad_epu8(a1, b1));
  }
  s = _mm256_add_epi32(s, t);
  __m128i r = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  return _mm_cvtsi128_si32(_mm_add_epi32(r, _mm_srli_si128(r, 8)));
}

// Two rows a step: the absolute differences as bytes (maximum minus
// minimum), widened against zero and squared in pairs.
template <int H>
__attribute__((target("avx2"))) int32_t ssd_blk(const uint8_t* a, const uint8_t* b) {
  const __m256i z = _mm256_setzero_si256();
  __m256i s = _mm256_setzero_si256();
  __m256i t = _mm256_setzero_si256();
  for (int y = 0; y < H; y += 2) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * y));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16 * y));
    const __m256i d = _mm256_sub_epi8(_mm256_max_epu8(va, vb), _mm256_min_epu8(va, vb));
    const __m256i lo = _mm256_unpacklo_epi8(d, z), hi = _mm256_unpackhi_epi8(d, z);
    s = _mm256_add_epi32(s, _mm256_madd_epi16(lo, lo));
    t = _mm256_add_epi32(t, _mm256_madd_epi16(hi, hi));
  }
  s = _mm256_add_epi32(s, t);
  __m128i r = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  r = _mm_add_epi32(r, _mm_srli_si128(r, 8));
  r = _mm_add_epi32(r, _mm_srli_si128(r, 4));
  return _mm_cvtsi128_si32(r);
}

}  // namespace

void avce_block_kernels_avx2(avce_block_kernels* k) {
  k->sad_blk_16x8 = sad_blk<8>;
  k->sad_blk_16x16 = sad_blk<16>;
  k->ssd_blk_16x16 = ssd_blk<16>;
}
