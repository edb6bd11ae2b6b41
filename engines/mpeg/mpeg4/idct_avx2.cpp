// The AVX2 member of the 8x8 inverse DCT: the SSE2 member's arithmetic with
// both four-lane halves of each pass in one 256-bit register, equal to the
// plain member bit for bit. Blocks beyond the 16-bit products' range go to
// the plain member.
#include <immintrin.h>

#include <cstdint>
#include <initializer_list>

#include "mpeg4/v4d_routines.h"

namespace {

__attribute__((target("avx2"))) inline __m256i pair(int16_t a, int16_t b) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

// (v * 11585) >> 14 of each 32-bit lane, as a 64-bit product gives it.
__attribute__((target("avx2"))) inline __m256i rotate(__m256i v) {
  const __m256i k = _mm256_set1_epi32(11585);
  const __m256i high = _mm256_slli_epi32(_mm256_madd_epi16(_mm256_srai_epi32(v, 16), k), 2);
  const __m256i lo = _mm256_mullo_epi16(v, k), hi = _mm256_mulhi_epu16(v, k);
  const __m256i low = _mm256_srli_epi32(
      _mm256_or_si256(_mm256_and_si256(lo, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(hi, 16)),
      14);
  return _mm256_add_epi32(high, low);
}

__attribute__((target("avx2"))) inline void butterfly(__m256i e0, __m256i e1, __m256i z26,
                                                      __m256i z17, __m256i z53, __m256i* y) {
  const __m256i e2 = _mm256_madd_epi16(z26, pair(21407, 8867));
  const __m256i e3 = _mm256_madd_epi16(z26, pair(8867, -21407));
  const __m256i g = _mm256_madd_epi16(z17, pair(22725, 4520));
  const __m256i h = _mm256_madd_epi16(z17, pair(4520, -22726));
  const __m256i t = _mm256_madd_epi16(z53, pair(19266, -12873));
  const __m256i u = _mm256_madd_epi16(z53, pair(12873, 19265));
  const __m256i o0 = _mm256_add_epi32(g, u), o3 = _mm256_add_epi32(h, t);
  const __m256i gu = _mm256_sub_epi32(g, u), ht = _mm256_sub_epi32(h, t);
  const __m256i o1 = rotate(_mm256_add_epi32(ht, gu));
  const __m256i o2 = rotate(_mm256_sub_epi32(gu, ht));
  const __m256i a = _mm256_add_epi32(e0, e2), b = _mm256_add_epi32(e1, e3);
  const __m256i c = _mm256_sub_epi32(e1, e3), d = _mm256_sub_epi32(e0, e2);
  y[0] = _mm256_add_epi32(a, o0);
  y[7] = _mm256_sub_epi32(a, o0);
  y[1] = _mm256_add_epi32(b, o1);
  y[6] = _mm256_sub_epi32(b, o1);
  y[2] = _mm256_add_epi32(c, o2);
  y[5] = _mm256_sub_epi32(c, o2);
  y[3] = _mm256_add_epi32(d, o3);
  y[4] = _mm256_sub_epi32(d, o3);
}

// Column k of the block (row values 0-7 as 16-bit lanes) in r[k].
__attribute__((target("avx2"))) inline void transpose16(__m128i r[8]) {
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

// A 4x4 transpose of 32-bit values in each 128-bit lane.
__attribute__((target("avx2"))) inline void transpose4x4(__m256i& a, __m256i& b, __m256i& c,
                                                         __m256i& d) {
  const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpackhi_epi32(a, b);
  const __m256i t2 = _mm256_unpacklo_epi32(c, d), t3 = _mm256_unpackhi_epi32(c, d);
  a = _mm256_unpacklo_epi64(t0, t2);
  b = _mm256_unpackhi_epi64(t0, t2);
  c = _mm256_unpacklo_epi64(t1, t3);
  d = _mm256_unpackhi_epi64(t1, t3);
}

// Nonzero lanes where a 32-bit lane lies outside the 16-bit range.
__attribute__((target("avx2"))) inline __m256i outside16(__m256i v) {
  return _mm256_andnot_si256(_mm256_set1_epi32(0xFFFF),
                             _mm256_add_epi32(v, _mm256_set1_epi32(0x8000)));
}

// Rows a and b of 32-bit values (columns 0-3 low lane, 4-7 high lane) as
// 16-bit pairs (a[c], b[c]): columns 0-3 in the low lane, 4-7 in the high.
__attribute__((target("avx2"))) inline __m256i interleave(__m256i a, __m256i b) {
  const __m256i p = _mm256_packs_epi32(a, b);
  return _mm256_unpacklo_epi16(p, _mm256_srli_si256(p, 8));
}

}  // namespace

__attribute__((target("avx2"))) void v4d_idct_avx2(int16_t* block) {
  __m128i r[8];
  __m128i wide = _mm_setzero_si128(), below = _mm_setzero_si128();
  for (int v = 0; v < 8; ++v) {
    r[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + v * 8));
    // Sixteen times a coefficient must stay a 16-bit value.
    wide = _mm_or_si128(wide, _mm_srli_epi16(_mm_add_epi16(r[v], _mm_set1_epi16(2048)), 12));
    if (v) below = _mm_or_si128(below, r[v]);
  }
  if (!_mm_testz_si128(wide, wide)) return v4d_idct(block);
  const bool first_row_only = _mm_testz_si128(below, below);
  if (first_row_only && _mm_testz_si128(_mm_srli_si128(r[0], 2), _mm_srli_si128(r[0], 2))) {
    // DC alone: every sample is (16 * 16384 * dc + 2^20) >> 21, which no
    // 16-bit DC makes wrap.
    const __m256i v = _mm256_set1_epi16(int16_t((block[0] + 4) >> 3));
    for (int k = 0; k < 8; k += 2)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + k * 8), v);
    return;
  }
  transpose16(r);
  __m256i z[8];
  for (int k = 0; k < 8; ++k) {
    // Rows 0-3 of column k in the low lane, rows 4-7 in the high one.
    const __m256i c = _mm256_slli_epi16(_mm256_castsi128_si256(r[k]), 4);
    z[k] = _mm256_permute4x64_epi64(c, 0x50);
  }
  __m256i rows[8];
  {
    const __m256i z04 = _mm256_unpacklo_epi16(z[0], z[4]);
    const __m256i e0 = _mm256_madd_epi16(z04, pair(16384, 16384));
    const __m256i e1 = _mm256_madd_epi16(z04, pair(16384, -16384));
    butterfly(e0, e1, _mm256_unpacklo_epi16(z[2], z[6]), _mm256_unpacklo_epi16(z[1], z[7]),
              _mm256_unpacklo_epi16(z[5], z[3]), rows);
  }
  // rows[j], lane h: output j of rows 4h..4h+3. w[k]: row k of the row
  // pass, columns 0-3 in the low lane and 4-7 in the high one.
  __m256i t[2][4];
  for (int q = 0; q < 2; ++q) {
    __m256i a = rows[4 * q], b = rows[4 * q + 1], c = rows[4 * q + 2], d = rows[4 * q + 3];
    transpose4x4(a, b, c, d);
    t[q][0] = a, t[q][1] = b, t[q][2] = c, t[q][3] = d;
  }
  __m256i w[8];
  for (int m = 0; m < 4; ++m) {
    w[m] = _mm256_permute2x128_si256(t[0][m], t[1][m], 0x20);
    w[4 + m] = _mm256_permute2x128_si256(t[0][m], t[1][m], 0x31);
  }
  const __m256i round21 = _mm256_set1_epi32(1 << 20);
  if (first_row_only) {
    // Only the first row feeds the column pass: each column is its row-0
    // value throughout.
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(w[0], round21), 21);
    const __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0xD8);
    for (int k = 0; k < 8; k += 2)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + k * 8), p);
    return;
  }
  // Column pass inputs: rows 0 and 4 as they are, the others rounded down
  // by 2^14 and narrowed to 16 bits.
  const __m256i round14 = _mm256_set1_epi32(8192);
  __m256i out_of_range = _mm256_setzero_si256();
  for (int k : {1, 2, 3, 5, 6, 7}) {
    w[k] = _mm256_srai_epi32(_mm256_add_epi32(w[k], round14), 14);
    out_of_range = _mm256_or_si256(out_of_range, outside16(w[k]));
  }
  if (!_mm256_testz_si256(out_of_range, out_of_range)) return v4d_idct(block);
  __m256i cols[8];
  butterfly(_mm256_add_epi32(w[0], w[4]), _mm256_sub_epi32(w[0], w[4]), interleave(w[2], w[6]),
            interleave(w[1], w[7]), interleave(w[5], w[3]), cols);
  for (int k = 0; k < 8; k += 2) {
    const __m256i a = _mm256_srai_epi32(_mm256_add_epi32(cols[k], round21), 21);
    const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(cols[k + 1], round21), 21);
    const __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + k * 8), p);
  }
}
