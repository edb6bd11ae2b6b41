// The AVX2 member of the warped block: eight positions at a time, stepped in
// 64-bit lanes, and the four neighbours of each gathered, equal to the plain
// member bit for bit.
#include <immintrin.h>

#include <cstdint>

#include "mpeg4/v4d_routines.h"

namespace {

// The low 32 bits of the four 64-bit lanes of lo, then of hi.
__attribute__((target("avx2"))) inline __m256i narrow(__m256i lo, __m256i hi) {
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  return _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(lo, pick),
                                   _mm256_permutevar8x32_epi32(hi, pick), 0x20);
}

}  // namespace

__attribute__((target("avx2"))) void v4d_warp_block_avx2(uint8_t* dst, int dst_stride, int size,
                                                         const int64_t o[2], const int64_t dx[2],
                                                         const int64_t dy[2], int shift,
                                                         const uint8_t* plane, int stride, int a,
                                                         int rounding) {
  // Every position of a block inside the plane is non-negative, so the
  // logical 64-bit shift gives the plain member's arithmetic one, and the
  // shifted positions are small.
  if ((size != 8 && size != 16) || shift < 0 || shift > 63 || a < 1 || a > 4)
    return v4d_warp_block_plain(dst, dst_stride, size, o, dx, dy, shift, plane, stride, a,
                                rounding);
  const int s = 1 << a;
  const __m128i sh = _mm_cvtsi32_si128(shift), sa = _mm_cvtsi32_si128(a);
  const __m128i s2a = _mm_cvtsi32_si128(2 * a);
  const __m256i four_x = _mm256_set1_epi64x(dx[0] * 4), four_y = _mm256_set1_epi64x(dx[1] * 4);
  const __m256i frac = _mm256_set1_epi32(s - 1), vs = _mm256_set1_epi32(s);
  const __m256i vstride = _mm256_set1_epi32(stride);
  const __m256i bias = _mm256_set1_epi32(s * s / 2 - rounding);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  for (int j = 0; j < size; ++j) {
    const int64_t bx = o[0] + dy[0] * j, by = o[1] + dy[1] * j;
    __m256i px = _mm256_setr_epi64x(bx, bx + dx[0], bx + 2 * dx[0], bx + 3 * dx[0]);
    __m256i py = _mm256_setr_epi64x(by, by + dx[1], by + 2 * dx[1], by + 3 * dx[1]);
    uint8_t* out = dst + intptr_t(j) * dst_stride;
    for (int i = 0; i < size; i += 8) {
      const __m256i px4 = _mm256_add_epi64(px, four_x), py4 = _mm256_add_epi64(py, four_y);
      const __m256i qx = narrow(_mm256_srl_epi64(px, sh), _mm256_srl_epi64(px4, sh));
      const __m256i qy = narrow(_mm256_srl_epi64(py, sh), _mm256_srl_epi64(py4, sh));
      const __m256i fx = _mm256_and_si256(qx, frac), fy = _mm256_and_si256(qy, frac);
      const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sra_epi32(qy, sa), vstride),
                                          _mm256_sra_epi32(qx, sa));
      // Bytes 0 and 1 of each gathered word: a sample and its right
      // neighbour, on the row and the one below.
      const __m256i t = _mm256_i32gather_epi32(reinterpret_cast<const int*>(plane), at, 1);
      const __m256i b = _mm256_i32gather_epi32(reinterpret_cast<const int*>(plane + stride), at, 1);
      const __m256i gx = _mm256_sub_epi32(vs, fx), gy = _mm256_sub_epi32(vs, fy);
      const __m256i top =
          _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(t, byte), gx),
                           _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(t, 8), byte), fx));
      const __m256i bottom =
          _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(b, byte), gx),
                           _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(b, 8), byte), fx));
      const __m256i v = _mm256_srl_epi32(
          _mm256_add_epi32(
              _mm256_add_epi32(_mm256_mullo_epi32(top, gy), _mm256_mullo_epi32(bottom, fy)), bias),
          s2a);
      // Eight 32-bit results (each below 256) to eight bytes.
      const __m256i w16 = _mm256_packus_epi32(v, v);
      const __m128i w8 =
          _mm_packus_epi16(_mm256_castsi256_si128(w16), _mm256_extracti128_si256(w16, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                       _mm_unpacklo_epi32(w8, _mm_srli_si128(w8, 8)));
      px = _mm256_add_epi64(px4, four_x);
      py = _mm256_add_epi64(py4, four_y);
    }
  }
}
