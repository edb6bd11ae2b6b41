// The SSE2 member of the quarter-sample predictor: the plain member's
// arithmetic on eight samples at a time, equal to it bit for bit.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "mpeg4/v4d_routines.h"

namespace {

inline int mirror(int k, int n) {
  k = k < 0 ? -k - 1 : k > n ? 2 * n + 1 - k : k;
  return k < 0 ? 0 : k > n ? n : k;
}

inline __m128i load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

// Eight half-sample values between p[0] and p[d] (and their neighbours at
// multiples of d), clamped to bytes in the low half.
inline __m128i tap8(const uint8_t* p, intptr_t d, __m128i bias) {
  const __m128i a = _mm_add_epi16(load8(p), load8(p + d));
  const __m128i b = _mm_add_epi16(load8(p - d), load8(p + 2 * d));
  const __m128i c = _mm_add_epi16(load8(p - 2 * d), load8(p + 3 * d));
  const __m128i e = _mm_add_epi16(load8(p - 3 * d), load8(p + 4 * d));
  // 20a - 6b + 3c - e stays within 16 bits for byte inputs.
  __m128i v = _mm_mullo_epi16(a, _mm_set1_epi16(20));
  v = _mm_sub_epi16(v, _mm_mullo_epi16(b, _mm_set1_epi16(6)));
  v = _mm_add_epi16(v, _mm_mullo_epi16(c, _mm_set1_epi16(3)));
  v = _mm_sub_epi16(v, e);
  v = _mm_srai_epi16(_mm_add_epi16(v, bias), 5);
  return _mm_packus_epi16(v, v);
}

// (a + b + 1 - r) >> 1 per byte.
inline __m128i average(__m128i a, __m128i b, int r) {
  const __m128i up = _mm_avg_epu8(a, b);
  if (!r) return up;
  return _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i quarter(const uint8_t* p, intptr_t d, int frac, int r, __m128i bias) {
  const __m128i half = tap8(p, d, bias);
  if (frac == 2) return half;
  return average(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frac == 3 ? p + d : p)), half, r);
}

template <int W>
void qpel_width(uint8_t* dst, int dst_stride, int h, const uint8_t* src, int src_stride, int fx,
                int fy, int r) {
  const __m128i bias = _mm_set1_epi16(int16_t(16 - r));
  // The horizontal pass of one row: its W + 1 samples, mirrored three to
  // the left and four to the right (what mirror(k, W) picks for
  // k = -3 .. W + 4), filtered into W samples.
  auto horizontal = [&](const uint8_t* row, uint8_t* out) {
    uint8_t ext[32];
    std::memcpy(ext + 3, row, W + 1);
    ext[0] = row[2], ext[1] = row[1], ext[2] = row[0];
    ext[W + 4] = row[W], ext[W + 5] = row[W - 1], ext[W + 6] = row[W - 2], ext[W + 7] = row[W - 3];
    for (int x = 0; x < W; x += 8)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), quarter(ext + 3 + x, 1, fx, r, bias));
  };
  if (!fy) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = src + intptr_t(y) * src_stride;
      uint8_t* out = dst + intptr_t(y) * dst_stride;
      if (fx)
        horizontal(row, out);
      else
        std::memcpy(out, row, W);
    }
    return;
  }
  alignas(16) uint8_t hq[24][16];
  for (int y = 0; y <= h; ++y) {
    const uint8_t* row = src + intptr_t(y) * src_stride;
    if (fx)
      horizontal(row, hq[y + 3]);
    else
      std::memcpy(hq[y + 3], row, W);
  }
  for (int k = -3; k < 0; ++k) std::memcpy(hq[k + 3], hq[mirror(k, h) + 3], 16);
  for (int k = h + 1; k <= h + 4; ++k) std::memcpy(hq[k + 3], hq[mirror(k, h) + 3], 16);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < W; x += 8)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + intptr_t(y) * dst_stride + x),
                       quarter(hq[y + 3] + x, 16, fy, r, bias));
}

}  // namespace

void v4d_qpel_block_sse2(uint8_t* dst, int dst_stride, int w, int h, const uint8_t* src,
                         int src_stride, int fx, int fy, int rounding) {
  if ((w != 8 && w != 16) || h < 1 || h > 16) return;
  if (rounding & v4d_predict_average) {
    uint8_t own[16 * 16];
    v4d_qpel_block_sse2(own, 16, w, h, src, src_stride, fx, fy, rounding & 1);
    return v4d_average_block_sse2(dst, dst_stride, own, 16, w, h);
  }
  if (w == 16)
    qpel_width<16>(dst, dst_stride, h, src, src_stride, fx, fy, rounding & 1);
  else
    qpel_width<8>(dst, dst_stride, h, src, src_stride, fx, fy, rounding & 1);
}
