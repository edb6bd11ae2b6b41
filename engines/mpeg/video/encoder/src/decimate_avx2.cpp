// Search-picture decimation, AVX2 members: 64 source bytes a step give 32
// destination bytes a row. The pair sums of a row come from one
// multiply-add of its bytes by ones, formed once however many destination
// rows read them (the half-size picture reads every source row twice).
#include <immintrin.h>

#include <cstddef>

#include "mve_members.h"

namespace {

// Destination rows of a band, as pairs of source rows whose horizontal
// pair sums are averaged: frame, top field, frame, bottom field.
constexpr int kHalfRows[4][2] = {{0, 1}, {0, 2}, {2, 3}, {1, 3}};
constexpr int kQuarterRows[4][2] = {{0, 2}, {1, 5}, {4, 6}, {3, 7}};

// The pair sums of 32 bytes at p as sixteen 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i pairs(const uint8_t* p, __m256i ones) {
  return _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), ones);
}

__attribute__((target("avx2"))) inline __m256i mean(__m256i a, __m256i b, __m256i two) {
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), two), 2);
}

// The row table is a template argument and the loops over it unrolled, so
// that the pair sums are named registers: indexed at run time, they were
// stored and read back.
template <int BandRows, const int (&rows)[4][2]>
__attribute__((target("avx2"))) void decimate(const uint8_t* src, int src_stride, uint8_t* dst,
                                              int dst_stride, int bands) {
  const ptrdiff_t ss = src_stride, ds = dst_stride;
  const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
  const __m128i ones4 = _mm_set1_epi8(1), two4 = _mm_set1_epi16(2);
  for (int b = 0; b < bands; ++b) {
    const uint8_t* s = src + b * BandRows * ss;
    uint8_t* d = dst + 4 * b * ds;
    int x = 0;
    for (; x + 64 <= src_stride; x += 64) {
      __m256i lo[BandRows], hi[BandRows];
#pragma GCC unroll 8
      for (int k = 0; k < BandRows; ++k) {
        lo[k] = pairs(s + k * ss + x, ones);
        hi[k] = pairs(s + k * ss + x + 32, ones);
      }
#pragma GCC unroll 4
      for (int r = 0; r < 4; ++r) {
        const int p = rows[r][0], q = rows[r][1];
        // The pack interleaves the halves' lanes: the 64-bit lanes put
        // back in order.
        const __m256i v = _mm256_packus_epi16(mean(lo[p], lo[q], two), mean(hi[p], hi[q], two));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + r * ds + x / 2),
                            _mm256_permute4x64_epi64(v, 0xD8));
      }
    }
    // The rest of the row 16 source bytes a step (8 destination bytes).
    for (; x < src_stride; x += 16)
      for (int r = 0; r < 4; ++r) {
        const __m128i a = _mm_maddubs_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + rows[r][0] * ss + x)), ones4);
        const __m128i c = _mm_maddubs_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + rows[r][1] * ss + x)), ones4);
        const __m128i h = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a, c), two4), 2);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + r * ds + x / 2), _mm_packus_epi16(h, h));
      }
  }
}

__attribute__((target("avx2"))) void decimate_half(const uint8_t* src, int ss, uint8_t* dst, int ds,
                                                   int bands) {
  decimate<4, kHalfRows>(src, ss, dst, ds, bands);
}
__attribute__((target("avx2"))) void decimate_quarter(const uint8_t* src, int ss, uint8_t* dst,
                                                      int ds, int bands) {
  decimate<8, kQuarterRows>(src, ss, dst, ds, bands);
}

}  // namespace

void mve_select_decimate_avx2(mve_routines* t) {
  t->decimate_half = decimate_half;
  t->decimate_quarter = decimate_quarter;
}
