/*
 * SSE2 versions of the chroma line kernels, giving the same bytes as the scalar loops. The 8-bit
 * interleave and the split take two groups of 8 pixels a step and finish an odd group with
 * narrower loads and stores; the 10-bit interleave fills a register with a single group and so
 * needs no tail. Loads and stores are unaligned, so lines may start at any address.
 */
#include <emmintrin.h>

#include <cstring>

#include "chroma_kernels.h"

namespace chroma {
namespace {

// Exactly four bytes are read, the chroma of one group, so the tail of a line does not run past
// its plane.
inline __m128i load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline __m128i load64(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void store64(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void store32(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

void interleave8(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                 int32_t groups) {
  int32_t g = 0;
  for (; g + 2 <= groups; g += 2, dst += 32, y += 16, cb += 8, cr += 8) {
    // Prefetches are only hints and do not fault, so pointing past the end of a line is harmless.
    _mm_prefetch(reinterpret_cast<const char*>(y + 32), _MM_HINT_NTA);
    _mm_prefetch(reinterpret_cast<const char*>(cb + 32), _MM_HINT_NTA);
    _mm_prefetch(reinterpret_cast<const char*>(cr + 32), _MM_HINT_NTA);
    const __m128i l = load128(y);
    const __m128i c = _mm_unpacklo_epi8(load64(cb), load64(cr));
    store128(dst, _mm_unpacklo_epi8(l, c));
    store128(dst + 16, _mm_unpackhi_epi8(l, c));
  }
  if (g < groups) {
    const __m128i c = _mm_unpacklo_epi8(load32(cb), load32(cr));
    store128(dst, _mm_unpacklo_epi8(load64(y), c));
  }
}

// Eight words -> eight bytes min((v + 2) >> 2, 255) in the low half.
inline __m128i reduce10(__m128i v) {
  // The add wraps in 16 bits like the scalar code. After the shift no word has its sign bit set,
  // so the signed-input pack simply cuts values above 255 to 255.
  const __m128i r = _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(2)), 2);  // 0..16383
  return _mm_packus_epi16(r, r);
}

void interleave10(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                  int32_t groups) {
  for (int32_t g = 0; g < groups; ++g, dst += 16, y += 16, cb += 8, cr += 8) {
    const __m128i l = reduce10(load128(y));
    const __m128i c = reduce10(_mm_unpacklo_epi64(load64(cb), load64(cr)));  // B0..3 R0..3
    // Shifting by four bytes brings R0 to the front, so the unpack yields B0 R0 B1 R1 and so on,
    // ready to sit beside the luma.
    const __m128i ci = _mm_unpacklo_epi8(c, _mm_srli_si128(c, 4));
    store128(dst, _mm_unpacklo_epi8(l, ci));
  }
}

void split2(uint8_t* yA, uint8_t* yB, uint8_t* cb, uint8_t* cr, const uint8_t* a, const uint8_t* b,
            int32_t groups) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  int32_t g = 0;
  for (; g + 2 <= groups; g += 2, yA += 16, yB += 16, cb += 8, cr += 8, a += 32, b += 32) {
    const __m128i a0 = load128(a), a1 = load128(a + 16);
    const __m128i b0 = load128(b), b1 = load128(b + 16);
    // Luma is the low byte of each word. The mask has to come before the pack, which would
    // otherwise saturate on the chroma in the high byte.
    store128(yA, _mm_packus_epi16(_mm_and_si128(a0, lowBytes), _mm_and_si128(a1, lowBytes)));
    store128(yB, _mm_packus_epi16(_mm_and_si128(b0, lowBytes), _mm_and_si128(b1, lowBytes)));
    // The byte average rounds up, as (a + b + 1) >> 1 does: 100 and 101 give 101. It averages luma
    // too, and the shift by 8 throws that half away.
    const __m128i c0 = _mm_srli_epi16(_mm_avg_epu8(a0, b0), 8);
    const __m128i c1 = _mm_srli_epi16(_mm_avg_epu8(a1, b1), 8);
    const __m128i c = _mm_packus_epi16(c0, c1);  // B0 R0 B1 R1 ...
    store64(cb, _mm_packus_epi16(_mm_and_si128(c, lowBytes), _mm_setzero_si128()));
    store64(cr, _mm_packus_epi16(_mm_srli_epi16(c, 8), _mm_setzero_si128()));
  }
  if (g < groups) {
    const __m128i a0 = load128(a), b0 = load128(b);
    const __m128i ya = _mm_packus_epi16(_mm_and_si128(a0, lowBytes), _mm_setzero_si128());
    const __m128i yb = _mm_packus_epi16(_mm_and_si128(b0, lowBytes), _mm_setzero_si128());
    store64(yA, ya);
    store64(yB, yb);
    const __m128i c =
        _mm_packus_epi16(_mm_srli_epi16(_mm_avg_epu8(a0, b0), 8), _mm_setzero_si128());
    // One group yields four bytes of each chroma, so the 32-bit store keeps the tail inside the
    // chroma lines.
    store32(cb, _mm_packus_epi16(_mm_and_si128(c, lowBytes), _mm_setzero_si128()));
    store32(cr, _mm_packus_epi16(_mm_srli_epi16(c, 8), _mm_setzero_si128()));
  }
}

}  // namespace

void chromaInitSse2(ChromaTable* table) {
  table->interleave8 = interleave8;
  table->interleave10 = interleave10;
  table->split2 = split2;
}

}  // namespace chroma
