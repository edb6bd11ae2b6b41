// Two blocks at once, AVX2: block a in the low and block b in the high half
// of each register. The forward DCT takes the SSE2 member's steps; every
// step, the transpose's unpacks included, stays within its half, so each
// half computes what the SSE2 member computes for its block. The fetching
// forms widen a row of each block (8 samples from each) in one step.
#include <immintrin.h>

#include <cstddef>

#include "fdct_constants.h"
#include "mve_members.h"

namespace {

using namespace mve_fdct_k;

// Each function that uses AVX2 says so itself (a target attribute): both
// compilers honour that, where clang ignores a target pragma.
#define MVE_AVX2 __attribute__((target("avx2"), always_inline)) inline

MVE_AVX2 __m256i k(int16_t c) { return _mm256_set1_epi16(c); }
MVE_AVX2 __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
MVE_AVX2 __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
MVE_AVX2 __m256i mulhi(__m256i a, int16_t c) { return _mm256_mulhi_epi16(a, k(c)); }
template <int N>
MVE_AVX2 __m256i shl(__m256i a) {
  return _mm256_slli_epi16(a, N);
}
template <int N>
MVE_AVX2 __m256i sar(__m256i a) {
  return _mm256_srai_epi16(a, N);
}

MVE_AVX2 void store_pair(int16_t* a, int16_t* b, __m256i v) {
  _mm_store_si128(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(v));
  _mm_store_si128(reinterpret_cast<__m128i*>(b), _mm256_extracti128_si256(v, 1));
}

// Stores v; with Test, adds its lanes outside [lo, hi] to over.
template <bool Test>
MVE_AVX2 __m256i store_and_test(int16_t* a, int16_t* b, __m256i v, __m256i hi, __m256i lo,
                                __m256i over) {
  store_pair(a, b, v);
  if (!Test) return over;
  return _mm256_or_si256(over,
                         _mm256_or_si256(_mm256_cmpgt_epi16(v, hi), _mm256_cmpgt_epi16(lo, v)));
}

// The transform of rows r0 to r7 (named values, not an array: gcc keeps
// arrays of vectors in memory), stored to pa and pb. With Test, also
// whether each block has a coefficient outside [-t, t] (bit 0 block a, bit
// 1 block b), found on the values as they are stored.
template <bool Test>
MVE_AVX2 uint32_t transform(__m256i r0, __m256i r1, __m256i r2, __m256i r3, __m256i r4, __m256i r5,
                            __m256i r6, __m256i r7, int16_t* pa, int16_t* pb, int t = 0) {
  const __m256i hi = _mm256_set1_epi16(int16_t(t)), lo = _mm256_set1_epi16(int16_t(-t));
  __m256i over = _mm256_setzero_si256();
#define emit(at, value) over = store_and_test<Test>(pa + (at), pb + (at), (value), hi, lo, over)
  __m256i y0, y1, y2, y3, y4, y5, y6, y7;
  {
    __m256i d0 = sub(r0, r7), d1 = sub(r1, r6), d2 = sub(r2, r5), d3 = sub(r3, r4);
    __m256i s0 = add(r0, r7), s1 = add(r1, r6), s2 = add(r2, r5), s3 = add(r3, r4);
    __m256i a = add(s0, s3), b = add(s1, s2), c = sub(s0, s3), d = sub(s1, s2);
    y0 = shl<3>(add(a, b));
    y4 = shl<3>(sub(a, b));
    __m256i m = mulhi(shl<4>(add(c, d)), K2);
    y2 = add(mulhi(shl<4>(c), K7), m);
    y6 = sub(m, mulhi(shl<5>(d), K6));
    __m256i p = mulhi(shl<4>(add(d3, d0)), K3);
    __m256i t0 = add(mulhi(shl<6>(d0), K5), p);
    __m256i t3 = sub(p, mulhi(shl<6>(d3), K4));
    __m256i q = mulhi(shl<5>(sub(d2, d1)), K1);
    __m256i t1 = add(mulhi(shl<6>(d1), K8), q);
    __m256i t2 = add(mulhi(shl<4>(d2), K9), q);
    __m256i u0 = sar<1>(sub(t0, t1)), u3 = sar<1>(sub(t3, t2));
    y1 = add(t1, u0);
    y7 = add(t2, u3);
    __m256i e = mulhi(add(u0, u3), K10), f = mulhi(sub(u0, u3), K10);
    y3 = add(e, e);
    y5 = add(f, f);
  }
  // Transpose within each half: z[x] holds column x, lane v = vertical
  // frequency.
  __m256i z0, z1, z2, z3, z4, z5, z6, z7;
  {
    __m256i a0 = _mm256_unpacklo_epi16(y0, y1), a1 = _mm256_unpackhi_epi16(y0, y1);
    __m256i a2 = _mm256_unpacklo_epi16(y2, y3), a3 = _mm256_unpackhi_epi16(y2, y3);
    __m256i a4 = _mm256_unpacklo_epi16(y4, y5), a5 = _mm256_unpackhi_epi16(y4, y5);
    __m256i a6 = _mm256_unpacklo_epi16(y6, y7), a7 = _mm256_unpackhi_epi16(y6, y7);
    __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    z0 = _mm256_unpacklo_epi64(b0, b4);
    z1 = _mm256_unpackhi_epi64(b0, b4);
    z2 = _mm256_unpacklo_epi64(b1, b5);
    z3 = _mm256_unpackhi_epi64(b1, b5);
    z4 = _mm256_unpacklo_epi64(b2, b6);
    z5 = _mm256_unpackhi_epi64(b2, b6);
    z6 = _mm256_unpacklo_epi64(b3, b7);
    z7 = _mm256_unpackhi_epi64(b3, b7);
  }
  __m256i d0 = sub(z0, z7), d1 = sub(z1, z6), d2 = sub(z2, z5), d3 = sub(z3, z4);
  __m256i s0 = sar<1>(add(z0, z7)), s1 = sar<1>(add(z1, z6));
  __m256i s2 = sar<1>(add(z2, z5)), s3 = sar<1>(add(z3, z4));
  __m256i c = sub(s0, s3), d = sub(s1, s2);
  __m256i a = sar<1>(add(s0, s3)), b = sar<1>(add(s1, s2));
  emit(0, add(a, b));
  emit(32, sub(a, b));
  __m256i ch = sar<1>(c), dh = sar<1>(d);
  __m256i m = mulhi(add(dh, ch), K2);
  m = add(m, m);
  emit(16, add(mulhi(shl<1>(ch), K7), m));
  __m256i g = mulhi(shl<1>(dh), K6);
  emit(48, sub(m, add(g, g)));
  __m256i e0 = sar<1>(d0), e3 = sar<1>(d3);
  __m256i p = sar<1>(mulhi(add(e3, e0), K3));
  __m256i t0 = add(mulhi(shl<1>(e0), K5), p);
  __m256i t3 = sub(p, mulhi(shl<1>(e3), K4));
  __m256i e1 = sar<1>(d1), e2 = sar<1>(d2);
  __m256i q = mulhi(sub(e2, e1), K1);
  __m256i t1 = add(mulhi(shl<1>(e1), K8), q);
  __m256i t2 = add(sar<1>(mulhi(e2, K9)), q);
  __m256i u0 = sub(t0, t1), u3 = sub(t3, t2);
  emit(8, add(t0, t1));
  emit(56, add(t3, t2));
  emit(24, shl<2>(mulhi(add(sar<1>(u0), sar<1>(u3)), K10)));
  emit(40, shl<2>(mulhi(sub(sar<1>(u0), sar<1>(u3)), K10)));
#undef emit
  if (!Test) return 0;
  const uint32_t bits = uint32_t(_mm256_movemask_epi8(over));
  return uint32_t((bits & 0xFFFF) != 0) | uint32_t((bits >> 16) != 0) << 1;
}

// Row r of both blocks' samples, widened: block a's eight in the low half.
MVE_AVX2 __m256i rows(const uint8_t* a, const uint8_t* b) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
  const __m128i both =
      _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(b)));
  return _mm256_cvtepu8_epi16(both);
}

__attribute__((target("avx2"))) void intra_pair(int16_t* pa, int16_t* pb, const uint8_t* sa,
                                                int pitch_a, const uint8_t* sb, int pitch_b) {
  const ptrdiff_t ta = pitch_a, tb = pitch_b;
  const __m256i bias = _mm256_set1_epi16(128);
#define ROW(r) sub(rows(sa + (r)*ta, sb + (r)*tb), bias)
  transform<false>(ROW(0), ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7), pa, pb);
#undef ROW
}

__attribute__((target("avx2"))) uint32_t diff_pair(int16_t* pa, int16_t* pb, const uint8_t* sa,
                                                   const uint8_t* qa, int pitch_a,
                                                   const uint8_t* sb, const uint8_t* qb,
                                                   int pitch_b, int t) {
  const ptrdiff_t ta = pitch_a, tb = pitch_b;
#define ROW(r) sub(rows(sa + (r)*ta, sb + (r)*tb), rows(qa + (r)*ta, qb + (r)*tb))
  return transform<true>(ROW(0), ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7), pa, pb, t);
#undef ROW
}

}  // namespace

void mve_select_block_pairs_avx2(mve_block_pairs* pairs) {
  pairs->intra = intra_pair;
  pairs->diff = diff_pair;
  pairs->exact = mve_exact_blocks_avx2;
}
