/*
 * Replaces the table's two blend members with ones that handle 32 bytes at a time. Blend widens
 * bytes to 16-bit words, BlendWords mixes each half, and the packed result overwrites the temporal
 * mean in out. A tail shorter than 32 bytes goes through a table built up to the SSE2 level, so no
 * load or store runs past the given length.
 */
#include <immintrin.h>

#include <cstddef>

#include "video/deinterlace_kernels.h"

namespace {

// Lines are blended 32 bytes at a time; unpacking and packing both work
// within 128-bit lanes, so the bytes come back in their order.
#define HDTK_AVX2 __attribute__((target("avx2")))

HDTK_AVX2 __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// An arithmetic shift rounds down, while the plain loop's division truncates. Negative values
// therefore first gain the divisor less one: -17 with shift 4 becomes -2 and shifts to -1, as -17
// / 16 does; without the bias it would give -2.
HDTK_AVX2 __m256i DivideTowardZero(__m256i v, int shift) {
  const __m256i bias =
      _mm256_and_si256(_mm256_srai_epi16(v, 15), _mm256_set1_epi16(int16_t((1 << shift) - 1)));
  return _mm256_sra_epi16(_mm256_add_epi16(v, bias), _mm_cvtsi32_si128(shift));
}

template <int32_t kSteps>
HDTK_AVX2 __m256i BlendWords(__m256i u1, __m256i d1, __m256i u3, __m256i d3, __m256i p, __m256i t) {
  constexpr int kShift = kSteps == 2 ? 1 : 2;
  // The sum lies between -510 and 4590, so signed 16-bit words hold it without overflow.
  const __m256i sum = _mm256_sub_epi16(
      _mm256_mullo_epi16(_mm256_add_epi16(u1, d1), _mm256_set1_epi16(9)), _mm256_add_epi16(u3, d3));
  const __m256i spatial = DivideTowardZero(sum, 4);
  const __m256i v = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(spatial, p),
                       _mm256_mullo_epi16(t, _mm256_sub_epi16(_mm256_set1_epi16(kSteps), p))),
      _mm256_set1_epi16(kSteps / 2));
  const __m256i r = DivideTowardZero(v, kShift);
  return _mm256_min_epi16(_mm256_max_epi16(r, _mm256_set1_epi16(1)), _mm256_set1_epi16(254));
}

template <int32_t kSteps>
HDTK_AVX2 void Blend(const uint8_t* s, int64_t pitch, const uint8_t* weights, uint8_t* out,
                     int32_t bytes) {
  const __m256i zero = _mm256_setzero_si256();
  int32_t k = 0;
  for (; k + 32 <= bytes; k += 32) {
    const __m256i u1 = Load(s - pitch + k), d1 = Load(s + pitch + k);
    const __m256i u3 = Load(s - 3 * pitch + k), d3 = Load(s + 3 * pitch + k);
    const __m256i p = Load(weights + k), t = Load(out + k);
    const __m256i lo =
        BlendWords<kSteps>(_mm256_unpacklo_epi8(u1, zero), _mm256_unpacklo_epi8(d1, zero),
                           _mm256_unpacklo_epi8(u3, zero), _mm256_unpacklo_epi8(d3, zero),
                           _mm256_unpacklo_epi8(p, zero), _mm256_unpacklo_epi8(t, zero));
    const __m256i hi =
        BlendWords<kSteps>(_mm256_unpackhi_epi8(u1, zero), _mm256_unpackhi_epi8(d1, zero),
                           _mm256_unpackhi_epi8(u3, zero), _mm256_unpackhi_epi8(d3, zero),
                           _mm256_unpackhi_epi8(p, zero), _mm256_unpackhi_epi8(t, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_packus_epi16(lo, hi));
  }
  if (k < bytes) {
    // The SSE2 members finish the line.
    DeinterlaceKernels t;
    // The plain call sets every member first, so none is left uninitialised whatever the SSE2 call
    // replaces.
    DeinterlaceKernelsPlain(&t);
    DeinterlaceKernelsSse2(&t);
    (kSteps == 2 ? t.blend2 : t.blend4)(s + k, pitch, weights + k, out + k, bytes - k);
  }
}

}  // namespace

void DeinterlaceKernelsAvx2(DeinterlaceKernels* t) {
  t->blend2 = Blend<2>;
  t->blend4 = Blend<4>;
}
