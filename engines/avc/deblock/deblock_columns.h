#pragma once
// Rows across vertical luma edges as columns of bytes and back, shared by
// the SSE2 and AVX2 members: sixteen rows of eight samples around one edge,
// or sixteen rows of a whole macroblock.
#include <emmintrin.h>

#include <cstdint>

namespace deblock_columns {

// Eight registers of interleaved row pairs (t[k]: rows 2k and 2k + 1, byte
// by byte) as eight columns: col[j] holds sample j of row i in byte i.
__attribute__((always_inline)) inline void pairs_to_columns(const __m128i* t, __m128i* col) {
  __m128i u[8], w[8];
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

// Eight columns back into sixteen rows of eight samples: rows[4h + k]
// holds row 8h + 2k in its low half and row 8h + 2k + 1 in its high half.
__attribute__((always_inline)) inline void columns_to_rows(const __m128i* col, __m128i* rows) {
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    __m128i a[4];
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m)
      a[m] = h ? _mm_unpackhi_epi8(col[2 * m], col[2 * m + 1])
               : _mm_unpacklo_epi8(col[2 * m], col[2 * m + 1]);
    const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
    const __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
    rows[4 * h] = _mm_unpacklo_epi32(b0, b2);
    rows[4 * h + 1] = _mm_unpackhi_epi32(b0, b2);
    rows[4 * h + 2] = _mm_unpacklo_epi32(b1, b3);
    rows[4 * h + 3] = _mm_unpackhi_epi32(b1, b3);
  }
}

// Sixteen rows across a vertical luma edge, samples q - 4 .. q + 3 of each,
// as eight columns of sixteen bytes: col[j] holds sample q - 4 + j of row
// i in byte i.
__attribute__((always_inline)) inline void load_columns16(const uint8_t* q, int32_t stride,
                                                          __m128i* col) {
  __m128i t[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k)
    t[k] = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q - 4 + 2 * k * stride)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q - 4 + (2 * k + 1) * stride)));
  pairs_to_columns(t, col);
}

// The columns back into their sixteen rows.
__attribute__((always_inline)) inline void store_columns16(uint8_t* q, int32_t stride,
                                                           const __m128i* col) {
  __m128i rows[8];
  columns_to_rows(col, rows);
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    uint8_t* base = q - 4 + 8 * h * stride;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const __m128i r = rows[4 * h + k];
      _mm_storel_epi64(reinterpret_cast<__m128i*>(base + 2 * k * stride), r);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(base + (2 * k + 1) * stride),
                       _mm_unpackhi_epi64(r, r));
    }
  }
}

// Sixteen rows of sixteen samples from q as sixteen columns: col[j] holds
// sample q + j of row i in byte i.
__attribute__((always_inline)) inline void load_block16(const uint8_t* q, int32_t stride,
                                                        __m128i* col) {
  __m128i lo[8], hi[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2 * k * stride));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + (2 * k + 1) * stride));
    lo[k] = _mm_unpacklo_epi8(r0, r1);
    hi[k] = _mm_unpackhi_epi8(r0, r1);
  }
  pairs_to_columns(lo, col);
  pairs_to_columns(hi, col + 8);
}

// The sixteen columns back into their rows, one store of sixteen a row.
__attribute__((always_inline)) inline void store_block16(uint8_t* q, int32_t stride,
                                                         const __m128i* col) {
  __m128i lo[8], hi[8];
  columns_to_rows(col, lo);
  columns_to_rows(col + 8, hi);
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h)
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      uint8_t* row = q + (8 * h + 2 * k) * stride;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row),
                       _mm_unpacklo_epi64(lo[4 * h + k], hi[4 * h + k]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + stride),
                       _mm_unpackhi_epi64(lo[4 * h + k], hi[4 * h + k]));
    }
}

}  // namespace deblock_columns
