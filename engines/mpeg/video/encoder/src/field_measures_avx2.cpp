// Per-parity block moments, AVX2 member: the eight rows of a block in two
// registers, four rows each (rows r, r + 1 in the low half, r + 2, r + 3 in
// the high half), so that one sum of absolute differences against zero
// gives four rows' sums and each parity's squares come from one unpack and
// multiply-add per register.
#include <immintrin.h>

#include <cstddef>

#include "mve_members.h"

namespace {

// Rows r to r + 3 of the block: 64-bit lanes 0 and 2 even rows, 1 and 3
// odd rows.
__attribute__((target("avx2"))) inline __m256i four_rows(const uint8_t* p, ptrdiff_t pitch) {
  const __m128i a =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + pitch)));
  const __m128i b =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * pitch)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 3 * pitch)));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

__attribute__((target("avx2"))) void block_parity_moments(mve_parity_moments out[2],
                                                          const uint8_t* src, int stride) {
  const ptrdiff_t ps = stride;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = four_rows(src, ps), bottom = four_rows(src + 4 * ps, ps);
  // 64-bit lanes: even, odd, even, odd row sums (at most 4 x 8 x 255).
  const __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(top, zero), _mm256_sad_epu8(bottom, zero));
  const __m256i te = _mm256_unpacklo_epi8(top, zero), to = _mm256_unpackhi_epi8(top, zero);
  const __m256i be = _mm256_unpacklo_epi8(bottom, zero), bo = _mm256_unpackhi_epi8(bottom, zero);
  const __m256i sq_even = _mm256_add_epi32(_mm256_madd_epi16(te, te), _mm256_madd_epi16(be, be));
  const __m256i sq_odd = _mm256_add_epi32(_mm256_madd_epi16(to, to), _mm256_madd_epi16(bo, bo));
  // 32-bit lanes 0, 1: the even and odd squares' pair sums of each half;
  // then the halves added and the pairs.
  const __m256i h = _mm256_hadd_epi32(sq_even, sq_odd);
  __m128i q = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
  q = _mm_hadd_epi32(q, q);
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  out[0] = {uint16_t(_mm_cvtsi128_si32(s)), 0, uint32_t(_mm_cvtsi128_si32(q))};
  out[1] = {uint16_t(_mm_extract_epi32(s, 2)), 0, uint32_t(_mm_extract_epi32(q, 1))};
}

}  // namespace

void mve_select_field_measures_avx2(mve_routines* t) {
  t->block_parity_moments = block_parity_moments;
}
