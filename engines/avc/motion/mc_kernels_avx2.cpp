// AVX2 members of the inter-prediction kernels: the 8-wide bilinear
// chroma filter of both components at once, Cb in the low and Cr in the
// high 128-bit lane; the fused average and SAD over two 16-stride rows a
// register.
#include <immintrin.h>

#include <cstring>

#include "motion/mc_kernels.h"

namespace {

__attribute__((target("avx2"))) inline __m128i load_pair(const uint8_t* p0, const uint8_t* p1) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)));
}

// (8 - fx) A + fx B of a row of both planes, in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i across(const uint8_t* p0, const uint8_t* p1,
                                                      __m256i ha, __m256i hb) {
  return _mm256_add_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(load_pair(p0, p1)), ha),
                          _mm256_mullo_epi16(_mm256_cvtepu8_epi16(load_pair(p0 + 1, p1 + 1)), hb));
}

// The separable form of the SSE2 member: each horizontal row serves as the
// lower row of one output row and the upper of the next.
__attribute__((target("avx2"))) void chroma2_pair(uint8_t* dst0, uint8_t* dst1, const uint8_t* src0,
                                                  const uint8_t* src1, int32_t stride0,
                                                  int32_t stride1, int32_t rows,
                                                  const int32_t w[4]) {
  const int32_t fx = (w[1] + w[3]) >> 3, fy = (w[2] + w[3]) >> 3;
  const __m256i ha = _mm256_set1_epi16(int16_t(8 - fx)), hb = _mm256_set1_epi16(int16_t(fx));
  const __m256i va = _mm256_set1_epi16(int16_t(8 - fy)), vb = _mm256_set1_epi16(int16_t(fy));
  const __m256i half = _mm256_set1_epi16(32);
  __m256i top = across(src0, src1, ha, hb);
  for (int32_t y = 0; y < rows; ++y) {
    const __m256i below = across(src0 + (y + 1) * stride0, src1 + (y + 1) * stride1, ha, hb);
    __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(top, va), _mm256_mullo_epi16(below, vb));
    v = _mm256_srli_epi16(_mm256_add_epi16(v, half), 6);
    const __m256i n = _mm256_packus_epi16(v, v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst0 + 16 * y), _mm256_castsi256_si128(n));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst1 + 16 * y), _mm256_extracti128_si256(n, 1));
    top = below;
  }
}

template <int H>
__attribute__((target("avx2"))) int32_t avg_sad(uint8_t* dst, const uint8_t* a, const uint8_t* b,
                                                const uint8_t* src) {
  __m256i s = _mm256_setzero_si256();
  for (int y = 0; y < H; y += 2) {
    const __m256i m =
        _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * y)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16 * y)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * y), m);
    s = _mm256_add_epi64(
        s, _mm256_sad_epu8(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 16 * y))));
  }
  const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  return _mm_cvtsi128_si32(_mm_add_epi64(t, _mm_unpackhi_epi64(t, t)));
}

// Two rows of a strided block in one register.
__attribute__((target("avx2"))) inline __m256i rows2(const uint8_t* p, int32_t stride) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}

__attribute__((target("avx2"))) int32_t avg2_sad(uint8_t* dst, const uint8_t* a, int32_t as,
                                                 const uint8_t* b, int32_t bs, const uint8_t* src) {
  __m256i s = _mm256_setzero_si256();
  for (int y = 0; y < 16; y += 2) {
    const __m256i m = _mm256_avg_epu8(rows2(a + y * as, as), rows2(b + y * bs, bs));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * y), m);
    s = _mm256_add_epi64(
        s, _mm256_sad_epu8(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 16 * y))));
  }
  const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  return _mm_cvtsi128_si32(_mm_add_epi64(t, _mm_unpackhi_epi64(t, t)));
}

}  // namespace

void avce_mc_kernels_avx2(avce_mc_kernels* k) {
  k->chroma_2d8_pair = chroma2_pair;
  k->avg_sad_16x16 = avg_sad<16>;
  k->avg_sad_16x8 = avg_sad<8>;
  k->avg2_sad_16x16 = avg2_sad;
}
