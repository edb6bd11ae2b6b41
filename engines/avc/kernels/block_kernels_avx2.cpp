// AVX2 members of the 16-wide block measures. The work blocks' rows lie 16
// bytes apart, so two rows are one 256-bit load; the intra 16x16 Hadamard
// cost and the 16x16 difference take a whole row of 16 residuals per
// register.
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

#define AVCE_AVX2 __attribute__((target("avx2")))

AVCE_AVX2 inline void hadamard4(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3) {
  const __m256i s0 = _mm256_add_epi16(r0, r3), s1 = _mm256_add_epi16(r1, r2);
  const __m256i t0 = _mm256_sub_epi16(r0, r3), t1 = _mm256_sub_epi16(r1, r2);
  r0 = _mm256_add_epi16(s0, s1);
  r1 = _mm256_sub_epi16(s0, s1);
  r2 = _mm256_add_epi16(t0, t1);
  r3 = _mm256_sub_epi16(t0, t1);
}

// A 16-wide strip of four rows: the four 4x4 blocks' Hadamard transforms
// at once (blocks 0 and 1 in the low half, 2 and 3 in the high one, each
// half transposed on its own). Their magnitudes but those of the
// coefficients 0 go into `abs`; the coefficients 0 are returned in the
// first 16-bit lane of each 64-bit element, the other lanes cleared.
AVCE_AVX2 inline __m256i hadamard_strip(const uint8_t* a, const uint8_t* b, __m256i& abs) {
  __m256i r[4];
  for (int y = 0; y < 4; ++y) {
    const __m256i va =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * y)));
    const __m256i vb =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * y)));
    r[y] = _mm256_sub_epi16(va, vb);
  }
  hadamard4(r[0], r[1], r[2], r[3]);
  const __m256i t0 = _mm256_unpacklo_epi16(r[0], r[1]), t1 = _mm256_unpacklo_epi16(r[2], r[3]);
  const __m256i t2 = _mm256_unpackhi_epi16(r[0], r[1]), t3 = _mm256_unpackhi_epi16(r[2], r[3]);
  const __m256i c01a = _mm256_unpacklo_epi32(t0, t1), c23a = _mm256_unpackhi_epi32(t0, t1);
  const __m256i c01b = _mm256_unpacklo_epi32(t2, t3), c23b = _mm256_unpackhi_epi32(t2, t3);
  __m256i x0 = _mm256_unpacklo_epi64(c01a, c01b), x1 = _mm256_unpackhi_epi64(c01a, c01b);
  __m256i x2 = _mm256_unpacklo_epi64(c23a, c23b), x3 = _mm256_unpackhi_epi64(c23a, c23b);
  hadamard4(x0, x1, x2, x3);
  const __m256i first = _mm256_set1_epi64x(0xFFFF);
  const __m256i m = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_andnot_si256(first, _mm256_abs_epi16(x0)), _mm256_abs_epi16(x1)),
      _mm256_add_epi16(_mm256_abs_epi16(x2), _mm256_abs_epi16(x3)));
  abs = _mm256_add_epi32(abs, _mm256_madd_epi16(m, _mm256_set1_epi16(1)));
  return _mm256_and_si256(x0, first);
}

AVCE_AVX2 int32_t hadamard_cost_16x16(const uint8_t* a, const uint8_t* b) {
  __m256i abs = _mm256_setzero_si256();
  __m256i dc[4];
  for (int i = 0; i < 4; ++i) {
    const __m256i h = hadamard_strip(a + 64 * i, b + 64 * i, abs);
    // Over 4, truncated toward zero; the cleared lanes stay zero.
    dc[i] = _mm256_srai_epi16(
        _mm256_add_epi16(h, _mm256_and_si256(_mm256_srai_epi16(h, 15), _mm256_set1_epi16(3))), 2);
  }
  // The coefficients 0, one 64-bit element per block column, down the
  // block rows and then across the four elements.
  hadamard4(dc[0], dc[1], dc[2], dc[3]);
  for (const __m256i& v : dc) {
    const __m256i p = _mm256_permute4x64_epi64(v, 0x4E);  // elements 2, 3, 0, 1
    const __m256i w = _mm256_blend_epi32(_mm256_add_epi16(v, p), _mm256_sub_epi16(p, v), 0xF0);
    const __m256i q = _mm256_permute4x64_epi64(w, 0xB1);  // elements 1, 0, 3, 2
    const __m256i u = _mm256_blend_epi32(_mm256_add_epi16(w, q), _mm256_sub_epi16(q, w), 0xCC);
    abs = _mm256_add_epi32(abs, _mm256_madd_epi16(_mm256_abs_epi16(u), _mm256_set1_epi16(1)));
  }
  const __m128i r = _mm_add_epi32(_mm256_castsi256_si128(abs), _mm256_extracti128_si256(abs, 1));
  const __m128i t = _mm_add_epi32(r, _mm_srli_si128(r, 8));
  return _mm_cvtsi128_si32(_mm_add_epi32(t, _mm_srli_si128(t, 4)));
}

// A row of 16 samples widened to 16 residuals in one register: one
// widening load of each block, a subtraction and a store a row.
AVCE_AVX2 void diff_blk_16x16(int16_t* dst, const uint8_t* a, const uint8_t* b) {
#pragma GCC unroll 16
  for (int y = 0; y < 16; ++y) {
    const __m256i va =
        _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(a + 16 * y)));
    const __m256i vb =
        _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(b + 16 * y)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * y), _mm256_sub_epi16(va, vb));
  }
}

}  // namespace

void avce_block_kernels_avx2(avce_block_kernels* k) {
  k->diff_blk_16x16 = diff_blk_16x16;
  k->sad_blk_16x8 = sad_blk<8>;
  k->sad_blk_16x16 = sad_blk<16>;
  k->ssd_blk_16x16 = ssd_blk<16>;
  k->hadamard_cost_16x16 = hadamard_cost_16x16;
}
