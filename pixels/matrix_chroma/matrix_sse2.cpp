#include <emmintrin.h>

#include "matrix_kernels.h"

namespace mtx {
namespace {

// Both shifts with the offset between them equal one floor division of the
// sum plus the offset scaled by the first shift.
inline int32_t fullOffset(const MatrixTerm& t) { return t.offset * (1 << t.shift1); }

inline __m128i coefPair(const MatrixTerm& t) {
  return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(t.cr) << 16) |
                                             (static_cast<uint32_t>(t.cb) & 0xFFFF)));
}

// Four pixel pairs (16 bytes) a step.
template <bool Uyvy>
void lineSse2(const MatrixCoefs& c, const uint8_t* src, uint8_t* dst, uint32_t pairs) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  const __m128i cy = coefPair(c.y), cu = coefPair(c.u), cv = coefPair(c.v);
  const __m128i oy = _mm_set1_epi32(fullOffset(c.y));
  const __m128i ou = _mm_set1_epi32(fullOffset(c.u));
  const __m128i ov = _mm_set1_epi32(fullOffset(c.v));
  uint32_t i = 0;
  for (; i + 4 <= pairs; i += 4, src += 16, dst += 16) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    // Words: luma Y0..Y7, chroma Cb0 Cr0 Cb1 Cr1 ...
    const __m128i luma = Uyvy ? _mm_srli_epi16(in, 8) : _mm_and_si128(in, lowBytes);
    const __m128i chroma = Uyvy ? _mm_and_si128(in, lowBytes) : _mm_srli_epi16(in, 8);
    // The luma coefficient is 16384, so Y' = Y + floor((chroma terms + offset) / 16384):
    // one term a pair, added to both luma samples in 16 bits.
    const __m128i dy = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(chroma, cy), oy), 14);
    const __m128i ru = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(chroma, cu), ou), 14);
    const __m128i rv = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(chroma, cv), ov), 14);
    const __m128i d = _mm_packs_epi32(dy, dy);                         // d0..d3 twice
    const __m128i y = _mm_add_epi16(luma, _mm_unpacklo_epi16(d, d));   // Y0+d0 Y1+d0 ...
    const __m128i cs = _mm_packs_epi32(ru, rv);                        // U0..3 V0..3
    const __m128i uv = _mm_unpacklo_epi16(cs, _mm_srli_si128(cs, 8));  // U0 V0 U1 V1 ...
    const __m128i p01 = _mm_unpacklo_epi16(y, uv);
    const __m128i p23 = _mm_unpackhi_epi16(y, uv);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(p01, p23));
  }
  if (i < pairs) {
    // The last one to three pairs go through a padded block, still read whole
    // before anything is stored.
    alignas(16) uint8_t tmp[16] = {};
    const uint32_t bytes = (pairs - i) * 4;
    __builtin_memcpy(tmp, src, bytes);
    lineSse2<Uyvy>(c, tmp, tmp, 4);
    __builtin_memcpy(dst, tmp, bytes);
  }
}

void yuyv6x7(const uint8_t* s, uint8_t* d, uint32_t n) { lineSse2<false>(k601to709, s, d, n); }
void uyvy6x7(const uint8_t* s, uint8_t* d, uint32_t n) { lineSse2<true>(k601to709, s, d, n); }
void yuyv7x6(const uint8_t* s, uint8_t* d, uint32_t n) { lineSse2<false>(k709to601, s, d, n); }
void uyvy7x6(const uint8_t* s, uint8_t* d, uint32_t n) { lineSse2<true>(k709to601, s, d, n); }

}  // namespace

void matrixInitSse2(MatrixTable* table) {
  table->line[kYuyv6x7] = yuyv6x7;
  table->line[kUyvy6x7] = uyvy6x7;
  table->line[kYuyv7x6] = yuyv7x6;
  table->line[kUyvy7x6] = uyvy7x6;
}

}  // namespace mtx
