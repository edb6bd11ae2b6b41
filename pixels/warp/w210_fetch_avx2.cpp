// AVX2 members of the 10-bit vertical fetch: the SSE2 members' arithmetic
// 16 words a step. Interleaving and packing both work within 128-bit lanes,
// so the words come out in source order.
#include <immintrin.h>

#include <cstddef>
#include <utility>

#include "w210_fetch.h"

namespace warp {
namespace {

// Each function that uses AVX2 says so itself (a target attribute): both
// compilers honour that, where clang ignores a target pragma.
#define W210_AVX2 __attribute__((always_inline, target("avx2"))) inline

W210_AVX2 __m256i weightPair(int32_t a, int32_t b) {
  return _mm256_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) | static_cast<uint16_t>(a)));
}

// Words past 32767 read as 32767, as in the plain members.
W210_AVX2 __m256i load(const uint16_t* p) {
  return _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                          _mm256_set1_epi16(0x7FFF));
}

W210_AVX2 void madd2(const uint16_t* ra, const uint16_t* rb, __m256i w, __m256i& lo, __m256i& hi) {
  const __m256i va = load(ra), vb = load(rb);
  lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(va, vb), w));
  hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(va, vb), w));
}

W210_AVX2 void store(int16_t* dst, __m256i lo, __m256i hi) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                      _mm256_packs_epi32(_mm256_srai_epi32(lo, 11), _mm256_srai_epi32(hi, 11)));
}

// Every row pair of a filter, unrolled.
template <int... Q>
W210_AVX2 void maddRows(const uint16_t* const* r, int32_t j, const __m256i* w, __m256i& lo,
                        __m256i& hi, std::integer_sequence<int, Q...>) {
  (madd2(r[2 * Q] + j, r[2 * Q + 1] + j, w[Q], lo, hi), ...);
}

// Rows 1 − H .. H in pairs with taps c[8 − H] ..; the last words (fewer
// than 16) go to the SSE2 member.
template <int H>
__attribute__((target("avx2"))) void filterAvx2(int16_t* dst, const uint16_t* row0, int32_t pitch,
                                                int32_t words, const int16_t* c) {
  __m256i w[H];
  for (int q = 0; q < H; ++q) w[q] = weightPair(c[8 - H + 2 * q], c[9 - H + 2 * q]);
  const ptrdiff_t p = pitch;
  const uint16_t* r[2 * H];
  for (int k = 0; k < 2 * H; ++k) r[k] = row0 + (k + 1 - H) * p;
  int32_t j = 0;
  for (; j + 16 <= words; j += 16) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    maddRows(r, j, w, lo, hi, std::make_integer_sequence<int, H>{});
    store(dst + j, lo, hi);
  }
  if (j < words) {
    w210_fetch_routines sse2;
    w210FetchInitSse2(&sse2);
    sse2.filter[H](dst + j, row0 + j, pitch, words - j, c);
  }
}

__attribute__((target("avx2"))) void sum2Avx2(int16_t* dst, const uint16_t* row0, int32_t pitch,
                                              int32_t words, int32_t w0, int32_t w1) {
  int32_t j = 0;
  if (w0 == 16384 && w1 == 0) {
    // A copy (every row of a 1:1 map): the word times 8, saturated. Words
    // from 4096 up become 0x8000 after the shift, which the unsigned limit
    // takes to 32767 as the sums do.
    const __m256i top = _mm256_set1_epi16(4096), sat = _mm256_set1_epi16(0x7FFF);
    for (; j + 16 <= words; j += 16) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + j));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j),
                          _mm256_min_epu16(_mm256_slli_epi16(_mm256_min_epu16(v, top), 3), sat));
    }
  } else {
    const __m256i w = weightPair(w0, w1);
    // A second weight of 0 needs no second row.
    const uint16_t* row1 = w1 == 0 ? row0 : row0 + pitch;
    for (; j + 16 <= words; j += 16) {
      __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
      madd2(row0 + j, row1 + j, w, lo, hi);
      store(dst + j, lo, hi);
    }
  }
  if (j < words) {
    w210_fetch_routines sse2;
    w210FetchInitSse2(&sse2);
    sse2.sum2(dst + j, row0 + j, pitch, words - j, w0, w1);
  }
}

}  // namespace

void w210FetchInitAvx2(w210_fetch_routines* t) {
  t->sum2 = sum2Avx2;
  t->filter[2] = filterAvx2<2>;
  t->filter[3] = filterAvx2<3>;
  t->filter[4] = filterAvx2<4>;
  t->filter[5] = filterAvx2<5>;
  t->filter[6] = filterAvx2<6>;
  t->filter[7] = filterAvx2<7>;
  t->filter[8] = filterAvx2<8>;
}

}  // namespace warp
