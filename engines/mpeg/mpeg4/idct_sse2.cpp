// The SSE2 member of the 8x8 inverse DCT: the plain member's 32-bit
// arithmetic, eight rows (then eight columns) at a time, equal to it bit for
// bit. Each pair of products that the plain member sums is one 16-bit
// multiply-add here, which is exact while the multiplied values fit in 16
// bits; a block whose values do not (beyond every real stream's range) is
// handed to the plain member whole.
#include <emmintrin.h>

#include <cstdint>
#include <initializer_list>

#include "mpeg4/v4d_routines.h"

namespace {

inline __m128i pair(int16_t a, int16_t b) {
  return _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

// (v * 11585) >> 14 of a 32-bit lane, as a 64-bit product would give it:
// the upper half's product is a multiple of 2^14, the lower half's is
// below 2^30.
inline __m128i rotate(__m128i v) {
  const __m128i k = _mm_set1_epi32(11585);
  const __m128i high = _mm_slli_epi32(_mm_madd_epi16(_mm_srai_epi32(v, 16), k), 2);
  const __m128i lo = _mm_mullo_epi16(v, k), hi = _mm_mulhi_epu16(v, k);
  const __m128i low = _mm_srli_epi32(
      _mm_or_si128(_mm_and_si128(lo, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(hi, 16)), 14);
  return _mm_add_epi32(high, low);
}

// The butterfly of one pass over four lanes: z26, z17 and z53 hold the
// pairs (z2, z6), (z1, z7), (z5, z3) interleaved as 16-bit values; e0 and
// e1 come in formed (with their products in the first pass, as plain sums
// in the second).

inline void butterfly(__m128i e0, __m128i e1, __m128i z26, __m128i z17, __m128i z53, __m128i* y) {
  const __m128i e2 = _mm_madd_epi16(z26, pair(21407, 8867));
  const __m128i e3 = _mm_madd_epi16(z26, pair(8867, -21407));
  const __m128i g = _mm_madd_epi16(z17, pair(22725, 4520));
  const __m128i h = _mm_madd_epi16(z17, pair(4520, -22726));
  const __m128i t = _mm_madd_epi16(z53, pair(19266, -12873));
  const __m128i u = _mm_madd_epi16(z53, pair(12873, 19265));
  const __m128i o0 = _mm_add_epi32(g, u), o3 = _mm_add_epi32(h, t);
  const __m128i gu = _mm_sub_epi32(g, u), ht = _mm_sub_epi32(h, t);
  const __m128i o1 = rotate(_mm_add_epi32(ht, gu));
  const __m128i o2 = rotate(_mm_sub_epi32(gu, ht));
  const __m128i a = _mm_add_epi32(e0, e2), b = _mm_add_epi32(e1, e3);
  const __m128i c = _mm_sub_epi32(e1, e3), d = _mm_sub_epi32(e0, e2);
  y[0] = _mm_add_epi32(a, o0);
  y[7] = _mm_sub_epi32(a, o0);
  y[1] = _mm_add_epi32(b, o1);
  y[6] = _mm_sub_epi32(b, o1);
  y[2] = _mm_add_epi32(c, o2);
  y[5] = _mm_sub_epi32(c, o2);
  y[3] = _mm_add_epi32(d, o3);
  y[4] = _mm_sub_epi32(d, o3);
}

inline void transpose16(__m128i r[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

inline void transpose4x4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
  const __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t2);
  b = _mm_unpackhi_epi64(t0, t2);
  c = _mm_unpacklo_epi64(t1, t3);
  d = _mm_unpackhi_epi64(t1, t3);
}

// Nonzero lanes where a 32-bit lane lies outside the 16-bit range.
inline __m128i outside16(__m128i v) {
  return _mm_andnot_si128(_mm_set1_epi32(0xFFFF), _mm_add_epi32(v, _mm_set1_epi32(0x8000)));
}

}  // namespace

void v4d_idct_sse2(int16_t* block) {
  __m128i r[8];
  __m128i wide = _mm_setzero_si128();
  for (int v = 0; v < 8; ++v) {
    r[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + v * 8));
    // Sixteen times a coefficient must stay a 16-bit value.
    wide = _mm_or_si128(wide, _mm_srli_epi16(_mm_add_epi16(r[v], _mm_set1_epi16(2048)), 12));
  }
  const __m128i zero = _mm_setzero_si128();
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(wide, zero)) != 0xFFFF) {
    v4d_idct(block);
    return;
  }
  const __m128i lower = _mm_or_si128(_mm_or_si128(r[4], r[5]), _mm_or_si128(r[6], r[7]));
  const __m128i below = _mm_or_si128(_mm_or_si128(r[1], r[2]), _mm_or_si128(r[3], lower));
  const bool first_row_only = _mm_movemask_epi8(_mm_cmpeq_epi8(below, zero)) == 0xFFFF;
  if (first_row_only &&
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_srli_si128(r[0], 2), zero)) == 0xFFFF) {
    // DC alone: every sample is (16 * 16384 * dc + 2^20) >> 21, which no
    // 16-bit DC makes wrap.
    const __m128i v = _mm_set1_epi16(int16_t((block[0] + 4) >> 3));
    for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + k * 8), v);
    return;
  }
  const bool upper_only = _mm_movemask_epi8(_mm_cmpeq_epi8(lower, zero)) == 0xFFFF;
  // Column k of the block (z[k] of every row) in r[k], times 16.
  transpose16(r);
  for (auto& x : r) x = _mm_slli_epi16(x, 4);
  // Row pass: rows 0-3 in the low lanes, rows 4-7 in the high ones (zero
  // out of zero rows).
  __m128i rows[2][8];
  for (auto& x : rows[1]) x = zero;
  for (int half = 0; half < (upper_only ? 1 : 2); ++half) {
    auto mix = [half](__m128i a, __m128i b) {
      return half ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
    };
    const __m128i z04 = mix(r[0], r[4]);
    const __m128i e0 = _mm_madd_epi16(z04, pair(16384, 16384));
    const __m128i e1 = _mm_madd_epi16(z04, pair(16384, -16384));
    butterfly(e0, e1, mix(r[2], r[6]), mix(r[1], r[7]), mix(r[5], r[3]), rows[half]);
  }
  // rows[h][j] holds output j of rows 4h..4h+3; the column pass wants row k
  // of those outputs across the columns: a 32-bit transpose in 4x4 tiles.
  __m128i w[8][2];  // w[k][0]: columns 0-3 of row k; w[k][1]: columns 4-7
  for (int h = 0; h < 2; ++h)
    for (int j = 0; j < 8; j += 4) {
      __m128i a = rows[h][j], b = rows[h][j + 1], c = rows[h][j + 2], d = rows[h][j + 3];
      transpose4x4(a, b, c, d);
      w[4 * h + 0][j / 4] = a;
      w[4 * h + 1][j / 4] = b;
      w[4 * h + 2][j / 4] = c;
      w[4 * h + 3][j / 4] = d;
    }
  if (first_row_only) {
    // Only the first row feeds the column pass: each column is its row-0
    // value throughout.
    const __m128i round21 = _mm_set1_epi32(1 << 20);
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(w[0][0], round21), 21);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(w[0][1], round21), 21);
    const __m128i v = _mm_packs_epi32(lo, hi);
    for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + k * 8), v);
    return;
  }
  // Column pass inputs: rows 0 and 4 as they are, the others rounded down
  // by 2^14 and narrowed to 16 bits.
  __m128i n[8];
  __m128i out_of_range = _mm_setzero_si128();
  const __m128i round14 = _mm_set1_epi32(8192);
  for (int k : {1, 2, 3, 5, 6, 7}) {
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(w[k][0], round14), 14);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(w[k][1], round14), 14);
    out_of_range = _mm_or_si128(out_of_range, _mm_or_si128(outside16(lo), outside16(hi)));
    n[k] = _mm_packs_epi32(lo, hi);
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(out_of_range, _mm_setzero_si128())) != 0xFFFF) {
    v4d_idct(block);
    return;
  }
  __m128i cols[2][8];
  for (int half = 0; half < 2; ++half) {
    auto mix = [half](__m128i a, __m128i b) {
      return half ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
    };
    const __m128i e0 = _mm_add_epi32(w[0][half], w[4][half]);
    const __m128i e1 = _mm_sub_epi32(w[0][half], w[4][half]);
    butterfly(e0, e1, mix(n[2], n[6]), mix(n[1], n[7]), mix(n[5], n[3]), cols[half]);
  }
  const __m128i round21 = _mm_set1_epi32(1 << 20);
  for (int k = 0; k < 8; ++k) {
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(cols[0][k], round21), 21);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(cols[1][k], round21), 21);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + k * 8), _mm_packs_epi32(lo, hi));
  }
}
