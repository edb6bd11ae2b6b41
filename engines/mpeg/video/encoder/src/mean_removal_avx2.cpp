// Local-mean removal over a 16x16 box, AVX2 member for strips of 16
// columns: the column sums of the box's 31 columns in two registers of
// sixteen 16-bit lanes (at most 16 x 255 each), the box sums by doubling
// windows (2, 4, 8, 16 columns), each shift by whole lanes one lane
// permute and one byte alignment.
#include <immintrin.h>

#include <cstddef>

#include "mve_members.h"

namespace {

// 16-bit lanes N to N + 15 of the 32 lanes x:y.
template <int N>
__attribute__((target("avx2"))) inline __m256i lanes_from(__m256i x, __m256i y) {
  const __m256i mid = _mm256_permute2x128_si256(x, y, 0x21);  // lanes 8 to 23
  if constexpr (N == 8)
    return mid;
  else
    return _mm256_alignr_epi8(mid, x, 2 * N);
}

// Box columns 0-15 and 16-31 of a row as 16-bit lanes; column 31 is
// zero and nothing past column 30 is read.
__attribute__((target("avx2"))) inline void box_row(const uint8_t* p, __m256i& a, __m256i& b) {
  a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  b = _mm256_cvtepu8_epi16(
      _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 15)), 1));
}

__attribute__((target("avx2"))) void mean_removal_16(uint8_t* dst, const uint8_t* src,
                                                     const uint8_t* box, int stride, int last_row) {
  if (last_row < 0) return;
  const ptrdiff_t ps = stride;
  const __m256i zero = _mm256_setzero_si256();
  __m256i ca = zero, cb = zero, ra, rb;
  for (int i = 0; i < 15; ++i) {
    box_row(box + i * ps, ra, rb);
    ca = _mm256_add_epi16(ca, ra);
    cb = _mm256_add_epi16(cb, rb);
  }
  const __m256i bias = _mm256_set1_epi16(128);
  for (int k = 0; k <= last_row; ++k) {
    box_row(box + (k + 15) * ps, ra, rb);
    ca = _mm256_add_epi16(ca, ra);
    cb = _mm256_add_epi16(cb, rb);
    // Sums of 2, 4 and 8 columns from each lane on (lanes past 31 zero);
    // the 16-column sums of the output lanes are two 8-column sums eight
    // lanes apart.
    const __m256i w2a = _mm256_add_epi16(ca, lanes_from<1>(ca, cb));
    const __m256i w2b = _mm256_add_epi16(cb, lanes_from<1>(cb, zero));
    const __m256i w4a = _mm256_add_epi16(w2a, lanes_from<2>(w2a, w2b));
    const __m256i w4b = _mm256_add_epi16(w2b, lanes_from<2>(w2b, zero));
    const __m256i w8a = _mm256_add_epi16(w4a, lanes_from<4>(w4a, w4b));
    const __m256i w8b = _mm256_add_epi16(w4b, lanes_from<4>(w4b, zero));
    const __m256i mean = _mm256_srli_epi16(_mm256_add_epi16(w8a, lanes_from<8>(w8a, w8b)), 8);
    const __m256i s =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k * ps)));
    const __m256i v = _mm256_add_epi16(_mm256_sub_epi16(s, mean), bias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k * ps),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    box_row(box + k * ps, ra, rb);
    ca = _mm256_sub_epi16(ca, ra);
    cb = _mm256_sub_epi16(cb, rb);
  }
}

}  // namespace

void mve_select_mean_removal_avx2(mve_routines* t) { t->mean_removal_16 = mean_removal_16; }
