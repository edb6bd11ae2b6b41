// The AVX2 member of the warped block: eight positions at a time in 32-bit
// lanes and the four neighbours of each gathered, equal to the plain member
// bit for bit. Positions that need more than 32 bits take the plain member.
#include <immintrin.h>

#include <cstdint>

#include "mpeg4/v4d_routines.h"

namespace {

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

__attribute__((target("avx2"))) void v4d_warp_block_avx2(uint8_t* dst, int dst_stride, int size,
                                                         const int64_t o[2], const int64_t dx[2],
                                                         const int64_t dy[2], int shift,
                                                         const uint8_t* plane, int stride, int a,
                                                         int rounding) {
  // The positions are affine in the sample position: within 32 bits at the
  // block's corners, they are within 32 bits throughout, and wrapping
  // 32-bit steps between them land on the exact values.
  bool narrow = (size == 8 || size == 16) && shift >= 0 && shift < 32 && a >= 1 && a <= 4;
  for (int c = 0; c < 4 && narrow; ++c) {
    const int i = (c & 1) * (size - 1), j = (c >> 1) * (size - 1);
    narrow = fits32(o[0] + dx[0] * i + dy[0] * j) && fits32(o[1] + dx[1] * i + dy[1] * j);
  }
  if (!narrow)
    return v4d_warp_block_plain(dst, dst_stride, size, o, dx, dy, shift, plane, stride, a,
                                rounding);
  const int s = 1 << a;
  const __m128i sh = _mm_cvtsi32_si128(shift), sa = _mm_cvtsi32_si128(a);
  const __m128i s2a = _mm_cvtsi32_si128(2 * a);
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i step_x = _mm256_mullo_epi32(_mm256_set1_epi32(int32_t(uint32_t(dx[0]))), iota);
  const __m256i step_y = _mm256_mullo_epi32(_mm256_set1_epi32(int32_t(uint32_t(dx[1]))), iota);
  const __m256i eight_x = _mm256_set1_epi32(int32_t(uint32_t(dx[0] * 8)));
  const __m256i eight_y = _mm256_set1_epi32(int32_t(uint32_t(dx[1] * 8)));
  const __m256i frac = _mm256_set1_epi32(s - 1), vs = _mm256_set1_epi32(s);
  const __m256i vstride = _mm256_set1_epi32(stride);
  const __m256i bias = _mm256_set1_epi32(s * s / 2 - rounding);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  for (int j = 0; j < size; ++j) {
    __m256i px = _mm256_add_epi32(_mm256_set1_epi32(int32_t(uint32_t(o[0] + dy[0] * j))), step_x);
    __m256i py = _mm256_add_epi32(_mm256_set1_epi32(int32_t(uint32_t(o[1] + dy[1] * j))), step_y);
    uint8_t* out = dst + intptr_t(j) * dst_stride;
    for (int i = 0; i < size; i += 8) {
      const __m256i qx = _mm256_sra_epi32(px, sh), qy = _mm256_sra_epi32(py, sh);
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
      px = _mm256_add_epi32(px, eight_x);
      py = _mm256_add_epi32(py, eight_y);
    }
  }
}
