// The inverse transform of two blocks at once, AVX2: block a in the low and
// block b in the high half of each register. The steps are the plain
// member's 16-bit fixed-point arithmetic with wrap-around, and every
// operation, the transpose's unpacks included, stays within its half, so
// each half computes what the plain transform computes for its block. The
// samples are then stored or added two rows of each block a step.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mve_members.h"

namespace {

#define MVE_AVX2 __attribute__((target("avx2"), always_inline)) inline

MVE_AVX2 __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
MVE_AVX2 __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
MVE_AVX2 __m256i dbl(__m256i a) { return _mm256_add_epi16(a, a); }
MVE_AVX2 __m256i hi(__m256i a, int16_t k) { return _mm256_mulhi_epi16(a, _mm256_set1_epi16(k)); }
template <int N>
MVE_AVX2 __m256i shl(__m256i a) {
  return N ? _mm256_slli_epi16(a, N) : a;
}

// One pass over eight registers (x[i]: input i of each lane's step), in
// place; S is the pass's input shift, r its rounding term.
template <int S>
MVE_AVX2 void step(__m256i& x0, __m256i& x1, __m256i& x2, __m256i& x3, __m256i& x4, __m256i& x5,
                   __m256i& x6, __m256i& x7, __m256i r) {
  const __m256i a = hi(shl<S>(add(x1, x7)), 18081);
  const __m256i a1 = add(dbl(hi(shl<S + 1>(x1), 18205)), a);
  const __m256i a7 = sub(a, dbl(hi(shl<S + 1>(x7), 27246)));
  const __m256i t = dbl(hi(shl<S>(sub(x5, x3)), 25746));
  const __m256i b3 = add(dbl(hi(shl<S + 1>(x3), 32138)), t);
  const __m256i b5 = add(hi(shl<S>(x5), 25571), t);
  const __m256i c1 = sub(a1, b3), c3 = add(a1, b3), c7 = sub(a7, b5), c5 = add(a7, b5);
  const __m256i e = dbl(hi(shl<S>(add(x6, x2)), 17734));
  const __m256i e2 = add(hi(shl<S + 1>(x2), 25080), e);
  const __m256i e6 = sub(e, dbl(hi(shl<S + 1>(x6), 30274)));
  const __m256i f1 = dbl(hi(sub(c1, c7), 23170));
  const __m256i f7 = dbl(hi(add(c1, c7), 23170));
  const __m256i g = add(shl<S>(x0), r), s4 = shl<S>(x4);
  const __m256i g0 = sub(g, s4), g4 = add(g, s4);
  const __m256i h0 = sub(g0, e6), h6 = add(g0, e6), h4 = sub(g4, e2), h2 = add(g4, e2);
  x0 = add(h2, c3);
  x1 = add(h6, f7);
  x2 = add(h0, f1);
  x3 = add(h4, c5);
  x4 = sub(h4, c5);
  x5 = sub(h0, f1);
  x6 = sub(h6, f7);
  x7 = sub(h2, c3);
}

// Eight rows of eight 16-bit values transposed in each half.
MVE_AVX2 void transpose(__m256i& m0, __m256i& m1, __m256i& m2, __m256i& m3, __m256i& m4,
                        __m256i& m5, __m256i& m6, __m256i& m7) {
  const __m256i a0 = _mm256_unpacklo_epi16(m0, m1), a1 = _mm256_unpackhi_epi16(m0, m1);
  const __m256i a2 = _mm256_unpacklo_epi16(m2, m3), a3 = _mm256_unpackhi_epi16(m2, m3);
  const __m256i a4 = _mm256_unpacklo_epi16(m4, m5), a5 = _mm256_unpackhi_epi16(m4, m5);
  const __m256i a6 = _mm256_unpacklo_epi16(m6, m7), a7 = _mm256_unpackhi_epi16(m6, m7);
  const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
  m0 = _mm256_unpacklo_epi64(b0, b4);
  m1 = _mm256_unpackhi_epi64(b0, b4);
  m2 = _mm256_unpacklo_epi64(b1, b5);
  m3 = _mm256_unpackhi_epi64(b1, b5);
  m4 = _mm256_unpacklo_epi64(b2, b6);
  m5 = _mm256_unpackhi_epi64(b2, b6);
  m6 = _mm256_unpacklo_epi64(b3, b7);
  m7 = _mm256_unpackhi_epi64(b3, b7);
}

// Row u of a in the low half, row u of b in the high half.
MVE_AVX2 __m256i rows(const int16_t* a, const int16_t* b, int u) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * u))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * u)), 1);
}

// The high 8 bytes of v stored at p, and 8 bytes at p loaded into the high
// half of v (one instruction each; byte copies, no alignment asked).
MVE_AVX2 void store_high(uint8_t* p, __m128i v) {
  const uint64_t h = uint64_t(_mm_extract_epi64(v, 1));
  std::memcpy(p, &h, 8);
}
MVE_AVX2 __m128i load_high(__m128i v, const uint8_t* p) {
  uint64_t h;
  std::memcpy(&h, p, 8);
  return _mm_insert_epi64(v, int64_t(h), 1);
}

// Samples of rows y and y + 1 of each block as bytes: a's in the low half,
// b's in the high half, each half row y then row y + 1.
MVE_AVX2 void store_rows(uint8_t* da, int pa, uint8_t* db, int pb, int y, __m256i v) {
  const __m128i va = _mm256_castsi256_si128(v), vb = _mm256_extracti128_si256(v, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(da + ptrdiff_t(y) * pa), va);
  store_high(da + ptrdiff_t(y + 1) * pa, va);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(db + ptrdiff_t(y) * pb), vb);
  store_high(db + ptrdiff_t(y + 1) * pb, vb);
}

// The prediction's row y of each block widened to 16 bits, a's low.
MVE_AVX2 __m256i pred_rows(const uint8_t* da, int pa, const uint8_t* db, int pb, int y) {
  const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(da + ptrdiff_t(y) * pa));
  return _mm256_cvtepu8_epi16(load_high(a, db + ptrdiff_t(y) * pb));
}

// The two transforms; leaves row y of each block in m_y.
#define MVE_IDCT_PAIR(a, b)                                                               \
  __m256i m0 = rows(a, b, 0), m1 = rows(a, b, 1), m2 = rows(a, b, 2), m3 = rows(a, b, 3); \
  __m256i m4 = rows(a, b, 4), m5 = rows(a, b, 5), m6 = rows(a, b, 6), m7 = rows(a, b, 7); \
  step<3>(m0, m1, m2, m3, m4, m5, m6, m7, _mm256_setzero_si256());                        \
  transpose(m0, m1, m2, m3, m4, m5, m6, m7);                                              \
  step<0>(m0, m1, m2, m3, m4, m5, m6, m7, _mm256_set1_epi16(32));                         \
  m0 = _mm256_srai_epi16(m0, 6), m1 = _mm256_srai_epi16(m1, 6);                           \
  m2 = _mm256_srai_epi16(m2, 6), m3 = _mm256_srai_epi16(m3, 6);                           \
  m4 = _mm256_srai_epi16(m4, 6), m5 = _mm256_srai_epi16(m5, 6);                           \
  m6 = _mm256_srai_epi16(m6, 6), m7 = _mm256_srai_epi16(m7, 6)

__attribute__((target("avx2"))) void idct_put_pair(int16_t* a, int16_t* b, uint8_t* da, int pa,
                                                   uint8_t* db, int pb) {
  MVE_IDCT_PAIR(a, b);
  // Saturated to -128..127, then moved to 0..255.
  const __m256i bias = _mm256_set1_epi8(char(0x80));
  store_rows(da, pa, db, pb, 0, _mm256_xor_si256(_mm256_packs_epi16(m0, m1), bias));
  store_rows(da, pa, db, pb, 2, _mm256_xor_si256(_mm256_packs_epi16(m2, m3), bias));
  store_rows(da, pa, db, pb, 4, _mm256_xor_si256(_mm256_packs_epi16(m4, m5), bias));
  store_rows(da, pa, db, pb, 6, _mm256_xor_si256(_mm256_packs_epi16(m6, m7), bias));
}

__attribute__((target("avx2"))) void idct_add_pair(int16_t* a, int16_t* b, uint8_t* da, int pa,
                                                   uint8_t* db, int pb) {
  MVE_IDCT_PAIR(a, b);
  // The transform's values lie in -512..511 (16 bits shifted by 6), so the
  // 16-bit sums are exact and the unsigned pack is the clamp to 0..255.
#define MVE_SUM(y) _mm256_adds_epi16(pred_rows(da, pa, db, pb, y), m##y)
  const __m256i s0 = MVE_SUM(0), s1 = MVE_SUM(1), s2 = MVE_SUM(2), s3 = MVE_SUM(3);
  const __m256i s4 = MVE_SUM(4), s5 = MVE_SUM(5), s6 = MVE_SUM(6), s7 = MVE_SUM(7);
#undef MVE_SUM
  store_rows(da, pa, db, pb, 0, _mm256_packus_epi16(s0, s1));
  store_rows(da, pa, db, pb, 2, _mm256_packus_epi16(s2, s3));
  store_rows(da, pa, db, pb, 4, _mm256_packus_epi16(s4, s5));
  store_rows(da, pa, db, pb, 6, _mm256_packus_epi16(s6, s7));
}

#undef MVE_IDCT_PAIR

}  // namespace

void mve_select_idct_pairs_avx2(mve_block_pairs* pairs) {
  pairs->idct_put = idct_put_pair;
  pairs->idct_add = idct_add_pair;
}
