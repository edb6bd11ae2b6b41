// The AVX2 member of the quarter-sample predictor: the plain member's
// arithmetic on a 16-wide row, or two 8-wide rows, at a time, equal to it
// bit for bit.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "mpeg4/v4d_routines.h"

namespace {

inline int mirror(int k, int n) {
  k = k < 0 ? -k - 1 : k > n ? 2 * n + 1 - k : k;
  return k < 0 ? 0 : k > n ? n : k;
}

// Eight bytes at p (low lane) and eight at p + 16 (high lane) as 16-bit
// values.
__attribute__((target("avx2"))) inline __m256i load2(const uint8_t* p) {
  return _mm256_unpacklo_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                              _mm256_setzero_si256());
}

// The half-sample values between p[0] and p[d] of two rows 16 bytes apart,
// clamped to bytes in the low eight bytes of each lane.
__attribute__((target("avx2"))) inline __m256i tap2(const uint8_t* p, intptr_t d, __m256i bias) {
  const __m256i a = _mm256_add_epi16(load2(p), load2(p + d));
  const __m256i b = _mm256_add_epi16(load2(p - d), load2(p + 2 * d));
  const __m256i c = _mm256_add_epi16(load2(p - 2 * d), load2(p + 3 * d));
  const __m256i e = _mm256_add_epi16(load2(p - 3 * d), load2(p + 4 * d));
  // 20a - 6b + 3c - e stays within 16 bits for byte inputs.
  __m256i v = _mm256_mullo_epi16(a, _mm256_set1_epi16(20));
  v = _mm256_sub_epi16(v, _mm256_mullo_epi16(b, _mm256_set1_epi16(6)));
  v = _mm256_add_epi16(v, _mm256_mullo_epi16(c, _mm256_set1_epi16(3)));
  v = _mm256_sub_epi16(v, e);
  v = _mm256_srai_epi16(_mm256_add_epi16(v, bias), 5);
  return _mm256_packus_epi16(v, v);
}

__attribute__((target("avx2"))) inline __m256i quarter2(const uint8_t* p, intptr_t d, int frac,
                                                        int r, __m256i bias) {
  const __m256i half = tap2(p, d, bias);
  if (frac == 2) return half;
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frac == 3 ? p + d : p));
  const __m256i up = _mm256_avg_epu8(a, half);  // (a + b + 1 - r) >> 1 per byte
  if (!r) return up;
  return _mm256_sub_epi8(up, _mm256_and_si256(_mm256_xor_si256(a, half), _mm256_set1_epi8(1)));
}

// The two rows' eight samples to out0 and (when wanted) out1.
__attribute__((target("avx2"))) inline void store2(uint8_t* out0, uint8_t* out1, __m256i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out0), _mm256_castsi256_si128(v));
  if (out1) _mm_storel_epi64(reinterpret_cast<__m128i*>(out1), _mm256_extracti128_si256(v, 1));
}

// A source row's nine samples, mirrored three to the left and four to the
// right (what mirror(k, 8) picks for k = -3 .. 12), into 16 bytes.
inline void extend(const uint8_t* row, uint8_t* ext) {
  std::memcpy(ext + 3, row, 9);
  ext[0] = row[2], ext[1] = row[1], ext[2] = row[0];
  ext[12] = row[8], ext[13] = row[7], ext[14] = row[6], ext[15] = row[5];
}

// The horizontal pass over rows first .. first + n - 1 of src into out
// (out_stride apart), two rows at a time.
__attribute__((target("avx2"))) void horizontal(const uint8_t* src, int src_stride, int n,
                                                uint8_t* out, int out_stride, int fx, int r,
                                                __m256i bias) {
  alignas(32) uint8_t ext[48];
  for (int y = 0; y < n; y += 2) {
    const uint8_t* row = src + intptr_t(y) * src_stride;
    const bool pair = y + 1 < n;
    extend(row, ext);
    extend(pair ? row + src_stride : row, ext + 16);
    uint8_t* o = out + intptr_t(y) * out_stride;
    store2(o, pair ? o + out_stride : nullptr, quarter2(ext + 3, 1, fx, r, bias));
  }
}

// Sixteen bytes at p as 16-bit values.
__attribute__((target("avx2"))) inline __m256i load16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen quarter-sample values of one row between p[0] and p[d].
__attribute__((target("avx2"))) inline __m128i quarter16(const uint8_t* p, intptr_t d, int frac,
                                                         int r, __m256i bias) {
  const __m256i a = _mm256_add_epi16(load16(p), load16(p + d));
  const __m256i b = _mm256_add_epi16(load16(p - d), load16(p + 2 * d));
  const __m256i c = _mm256_add_epi16(load16(p - 2 * d), load16(p + 3 * d));
  const __m256i e = _mm256_add_epi16(load16(p - 3 * d), load16(p + 4 * d));
  __m256i v = _mm256_mullo_epi16(a, _mm256_set1_epi16(20));
  v = _mm256_sub_epi16(v, _mm256_mullo_epi16(b, _mm256_set1_epi16(6)));
  v = _mm256_add_epi16(v, _mm256_mullo_epi16(c, _mm256_set1_epi16(3)));
  v = _mm256_sub_epi16(v, e);
  v = _mm256_srai_epi16(_mm256_add_epi16(v, bias), 5);
  const __m128i half =
      _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
  if (frac == 2) return half;
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frac == 3 ? p + d : p));
  const __m128i up = _mm_avg_epu8(x, half);
  if (!r) return up;
  return _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(x, half), _mm_set1_epi8(1)));
}

// A row's seventeen samples, mirrored three to the left and four to the
// right (what mirror(k, 16) picks for k = -3 .. 20), filtered into sixteen.
__attribute__((target("avx2"))) inline void horizontal16(const uint8_t* row, uint8_t* out, int fx,
                                                         int r, __m256i bias) {
  uint8_t ext[40];
  std::memcpy(ext + 3, row, 17);
  ext[0] = row[2], ext[1] = row[1], ext[2] = row[0];
  ext[20] = row[16], ext[21] = row[15], ext[22] = row[14], ext[23] = row[13];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), quarter16(ext + 3, 1, fx, r, bias));
}

// The 16-wide block, one row at a time.
__attribute__((target("avx2"))) void qpel16(uint8_t* dst, int dst_stride, int h, const uint8_t* src,
                                            int src_stride, int fx, int fy, int r) {
  const __m256i bias = _mm256_set1_epi16(int16_t(16 - r));
  if (!fy) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = src + intptr_t(y) * src_stride;
      uint8_t* out = dst + intptr_t(y) * dst_stride;
      if (fx)
        horizontal16(row, out, fx, r, bias);
      else
        std::memcpy(out, row, 16);
    }
    return;
  }
  alignas(16) uint8_t hq[24][16];
  for (int y = 0; y <= h; ++y) {
    const uint8_t* row = src + intptr_t(y) * src_stride;
    if (fx)
      horizontal16(row, hq[y + 3], fx, r, bias);
    else
      std::memcpy(hq[y + 3], row, 16);
  }
  for (int k = -3; k < 0; ++k) std::memcpy(hq[k + 3], hq[mirror(k, h) + 3], 16);
  for (int k = h + 1; k <= h + 4; ++k) std::memcpy(hq[k + 3], hq[mirror(k, h) + 3], 16);
  for (int y = 0; y < h; ++y)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + intptr_t(y) * dst_stride),
                     quarter16(hq[y + 3], 16, fy, r, bias));
}

}  // namespace

__attribute__((target("avx2"))) void v4d_qpel_block_avx2(uint8_t* dst, int dst_stride, int w, int h,
                                                         const uint8_t* src, int src_stride, int fx,
                                                         int fy, int rounding) {
  if ((w != 8 && w != 16) || h < 1 || h > 16) return;
  if (w == 16) return qpel16(dst, dst_stride, h, src, src_stride, fx, fy, rounding & 1);
  const int r = rounding & 1;
  const __m256i bias = _mm256_set1_epi16(int16_t(16 - r));
  if (!fy) {
    if (fx) return horizontal(src, src_stride, h, dst, dst_stride, fx, r, bias);
    for (int y = 0; y < h; ++y)
      std::memcpy(dst + intptr_t(y) * dst_stride, src + intptr_t(y) * src_stride, 8);
    return;
  }
  // Rows 0..h of the horizontal result, three mirrored rows above and four
  // below, and room for the last pair's reads.
  alignas(32) uint8_t hq[25][16];
  if (fx) {
    horizontal(src, src_stride, h + 1, hq[3], 16, fx, r, bias);
  } else {
    for (int y = 0; y <= h; ++y) std::memcpy(hq[y + 3], src + intptr_t(y) * src_stride, 8);
  }
  for (int k = -3; k < 0; ++k) std::memcpy(hq[k + 3], hq[mirror(k, h) + 3], 16);
  for (int k = h + 1; k <= h + 4; ++k) std::memcpy(hq[k + 3], hq[mirror(k, h) + 3], 16);
  for (int y = 0; y < h; y += 2) {
    uint8_t* o = dst + intptr_t(y) * dst_stride;
    store2(o, y + 1 < h ? o + dst_stride : nullptr, quarter2(hq[y + 3], 16, fy, r, bias));
  }
}
