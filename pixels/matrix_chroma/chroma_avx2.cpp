// AVX2 members of the chroma line kernels: four groups of 8 pixels a step,
// with the same byte operations as the SSE2 members; the groups left over
// go to those. Each function that uses AVX2 says so itself (a target
// attribute), so the rest of the library stays baseline code.
#include <immintrin.h>

#include "chroma_kernels.h"

namespace chroma {
namespace {

const ChromaTable& sse2Members() {
  static const ChromaTable table = [] {
    ChromaTable t;
    chromaInitSse2(&t);
    return t;
  }();
  return table;
}

__attribute__((always_inline, target("avx2"))) inline __m256i load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((always_inline, target("avx2"))) inline void store256(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

__attribute__((target("avx2"))) void interleave8(uint8_t* dst, const uint8_t* y, const uint8_t* cb,
                                                 const uint8_t* cr, int32_t groups) {
  int32_t g = 0;
  for (; g + 4 <= groups; g += 4, dst += 64, y += 32, cb += 16, cr += 16) {
    const __m256i l = load256(y);  // Y0..15 | Y16..31
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr));
    // Chroma pairs 0..7 | 8..15, beside the luma of the same lane.
    const __m256i c = _mm256_set_m128i(_mm_unpackhi_epi8(b, r), _mm_unpacklo_epi8(b, r));
    const __m256i lo = _mm256_unpacklo_epi8(l, c);  // pixels 0..7 | 16..23
    const __m256i hi = _mm256_unpackhi_epi8(l, c);  // pixels 8..15 | 24..31
    store256(dst, _mm256_permute2x128_si256(lo, hi, 0x20));
    store256(dst + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  if (g < groups) sse2Members().interleave8(dst, y, cb, cr, groups - g);
}

// The low bytes of the words of p, then of q, in order: the in-lane pack
// leaves 64-bit quarters in the order 0 2 1 3.
__attribute__((always_inline, target("avx2"))) inline __m256i lowBytesOf(__m256i p, __m256i q) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  return _mm256_permute4x64_epi64(
      _mm256_packus_epi16(_mm256_and_si256(p, low), _mm256_and_si256(q, low)), 0xD8);
}

__attribute__((target("avx2"))) void split2(uint8_t* yA, uint8_t* yB, uint8_t* cb, uint8_t* cr,
                                            const uint8_t* a, const uint8_t* b, int32_t groups) {
  int32_t g = 0;
  for (; g + 4 <= groups; g += 4, yA += 32, yB += 32, cb += 16, cr += 16, a += 64, b += 64) {
    const __m256i a0 = load256(a), a1 = load256(a + 32);
    const __m256i b0 = load256(b), b1 = load256(b + 32);
    store256(yA, lowBytesOf(a0, a1));
    store256(yB, lowBytesOf(b0, b1));
    const __m256i c0 = _mm256_srli_epi16(_mm256_avg_epu8(a0, b0), 8);
    const __m256i c1 = _mm256_srli_epi16(_mm256_avg_epu8(a1, b1), 8);
    const __m256i c = _mm256_permute4x64_epi64(_mm256_packus_epi16(c0, c1), 0xD8);  // B0 R0 ..
    const __m256i br = lowBytesOf(c, _mm256_srli_epi16(c, 8));  // B0..15 | R0..15
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), _mm256_castsi256_si128(br));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm256_extracti128_si256(br, 1));
  }
  if (g < groups) sse2Members().split2(yA, yB, cb, cr, a, b, groups - g);
}

}  // namespace

void chromaInitAvx2(ChromaTable* table) {
  table->interleave8 = interleave8;
  table->split2 = split2;
}

}  // namespace chroma
