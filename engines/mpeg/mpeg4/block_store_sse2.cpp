// The SSE2 members that write a transformed block into a picture: samples
// limited to bytes, and a residual added with the same limit. Saturating
// adds and the unsigned pack give the plain members' clamps exactly.
#include <emmintrin.h>

#include <cstdint>

#include "mpeg4/v4d_routines.h"

void v4d_put_block_sse2(uint8_t* dst, int stride, const int16_t* s) {
  for (int y = 0; y < 8; y += 2, dst += 2 * stride, s += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
    const __m128i p = _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), p);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + stride), _mm_srli_si128(p, 8));
  }
}

void v4d_add_block_sse2(uint8_t* dst, int stride, const int16_t* r) {
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < 8; y += 2, dst += 2 * stride, r += 16) {
    __m128i* d0 = reinterpret_cast<__m128i*>(dst);
    __m128i* d1 = reinterpret_cast<__m128i*>(dst + stride);
    const __m128i a = _mm_adds_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(d0), zero),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(r)));
    const __m128i b = _mm_adds_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(d1), zero),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 8)));
    const __m128i p = _mm_packus_epi16(a, b);
    _mm_storel_epi64(d0, p);
    _mm_storel_epi64(d1, _mm_srli_si128(p, 8));
  }
}
