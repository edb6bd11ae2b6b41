#pragma once
// The sixteen rows across a vertical luma edge as eight columns of bytes
// and back, shared by the SSE2 and AVX2 members.
#include <emmintrin.h>

#include <cstdint>

namespace deblock_columns {

// Sixteen rows across a vertical luma edge, samples q - 4 .. q + 3 of each,
// as eight columns of sixteen bytes: col[j] holds sample q - 4 + j of row
// i in byte i.
__attribute__((always_inline)) inline void load_columns16(const uint8_t* q, int32_t stride,
                                                          __m128i* col) {
  __m128i t[8], u[8], w[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k)
    t[k] = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q - 4 + 2 * k * stride)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q - 4 + (2 * k + 1) * stride)));
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    u[2 * k] = _mm_unpacklo_epi16(t[2 * k], t[2 * k + 1]);
    u[2 * k + 1] = _mm_unpackhi_epi16(t[2 * k], t[2 * k + 1]);
  }
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    const __m128i *a = u + 4 * h, *b = u + 4 * h + 2;
    w[4 * h] = _mm_unpacklo_epi32(a[0], b[0]);
    w[4 * h + 1] = _mm_unpackhi_epi32(a[0], b[0]);
    w[4 * h + 2] = _mm_unpacklo_epi32(a[1], b[1]);
    w[4 * h + 3] = _mm_unpackhi_epi32(a[1], b[1]);
  }
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    col[2 * k] = _mm_unpacklo_epi64(w[k], w[4 + k]);
    col[2 * k + 1] = _mm_unpackhi_epi64(w[k], w[4 + k]);
  }
}

// The columns back into their sixteen rows.
__attribute__((always_inline)) inline void store_columns16(uint8_t* q, int32_t stride,
                                                           const __m128i* col) {
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    __m128i a[4];
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m)
      a[m] = h ? _mm_unpackhi_epi8(col[2 * m], col[2 * m + 1])
               : _mm_unpacklo_epi8(col[2 * m], col[2 * m + 1]);
    const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
    const __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
    const __m128i rows[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2),
                             _mm_unpacklo_epi32(b1, b3), _mm_unpackhi_epi32(b1, b3)};
    uint8_t* base = q - 4 + 8 * h * stride;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(base + 2 * k * stride), rows[k]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(base + (2 * k + 1) * stride),
                       _mm_unpackhi_epi64(rows[k], rows[k]));
    }
  }
}

}  // namespace deblock_columns
