// The AVX2 member of the quarter-sample predictor, equal to the plain
// member bit for bit. The 8-tap filter runs as byte multiply-adds over tap
// pairs: horizontally a byte shuffle gathers each output's pairs straight
// from the source row with the block's edges mirrored, vertically the rows
// are interleaved pairwise. Two 8-wide rows, or one 16-wide row, per
// register.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "mpeg4/v4d_routines.h"

namespace {

constexpr int mirror(int k, int n) {
  k = k < 0 ? -k - 1 : k > n ? 2 * n + 1 - k : k;
  return k < 0 ? 0 : k > n ? n : k;
}

// The shuffles of one block width: for tap pair t (taps x - 3 + 2t and
// x - 2 + 2t of output x) and for the quarter position's whole sample
// (x or x + 1). A 16-wide row reads samples 0..15 in the low lane and
// 1..16 in the high one (outputs 0..7 and 8..15); an 8-wide block holds a
// row of samples 0..8 in each lane.
struct shuffles {
  alignas(32) int8_t pair[4][32];
  alignas(32) int8_t whole[2][32];
};

constexpr shuffles make_shuffles(int w) {
  shuffles s{};
  for (int lane = 0; lane < 2; ++lane) {
    const int first = w == 16 ? 8 * lane : 0, base = w == 16 ? lane : 0;
    for (int x = 0; x < 8; ++x) {
      for (int t = 0; t < 4; ++t) {
        s.pair[t][16 * lane + 2 * x] = int8_t(mirror(first + x - 3 + 2 * t, w) - base);
        s.pair[t][16 * lane + 2 * x + 1] = int8_t(mirror(first + x - 2 + 2 * t, w) - base);
      }
      for (int d = 0; d < 2; ++d) {
        s.whole[d][16 * lane + x] = int8_t(first + x + d - base);
        s.whole[d][16 * lane + 8 + x] = int8_t(first + x + d - base);
      }
    }
  }
  return s;
}

constexpr shuffles kShuffle8 = make_shuffles(8), kShuffle16 = make_shuffles(16);

// The filter's coefficient pairs (-1, 3), (-6, 20), (20, -6), (3, -1) as
// signed bytes, the first of each pair low.
__attribute__((target("avx2"))) inline __m256i coefficients(int t) {
  static const int16_t k[4] = {0x03FF, 0x14FA, int16_t(0xFA14), int16_t(0xFF03)};
  return _mm256_set1_epi16(k[t]);
}

__attribute__((target("avx2"))) inline __m256i shuffle(__m256i v, const int8_t* index) {
  return _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(index)));
}

// Half-sample values from the four pair vectors (unsigned bytes), clamped
// to bytes: (20a - 6b + 3c - e + 16 - r) >> 5. The pair sums stay within
// 16 bits, so the multiply-adds never saturate.
__attribute__((target("avx2"))) inline __m256i filter(__m256i p0, __m256i p1, __m256i p2,
                                                      __m256i p3, __m256i bias) {
  __m256i v = _mm256_add_epi16(_mm256_maddubs_epi16(p0, coefficients(0)),
                               _mm256_maddubs_epi16(p1, coefficients(1)));
  v = _mm256_add_epi16(v, _mm256_maddubs_epi16(p2, coefficients(2)));
  v = _mm256_add_epi16(v, _mm256_maddubs_epi16(p3, coefficients(3)));
  v = _mm256_srai_epi16(_mm256_add_epi16(v, bias), 5);
  return _mm256_packus_epi16(v, v);
}

// The quarter position: (a + half + 1 - r) >> 1 per byte.
__attribute__((target("avx2"))) inline __m256i quarter(__m256i a, __m256i half, int r) {
  const __m256i up = _mm256_avg_epu8(a, half);
  if (!r) return up;
  return _mm256_sub_epi8(up, _mm256_and_si256(_mm256_xor_si256(a, half), _mm256_set1_epi8(1)));
}

// The horizontal result of the rows in v (laid out as the width's
// shuffles expect) at fraction fx (1..3).
__attribute__((target("avx2"))) inline __m256i horizontal(__m256i v, const shuffles& s, int fx,
                                                          int r, __m256i bias) {
  const __m256i half = filter(shuffle(v, s.pair[0]), shuffle(v, s.pair[1]), shuffle(v, s.pair[2]),
                              shuffle(v, s.pair[3]), bias);
  if (fx == 2) return half;
  return quarter(shuffle(v, s.whole[fx == 3]), half, r);
}

// The vertical result of output rows whose eight tap rows, in the same
// layout, start at rows[0], each `step` bytes on.
__attribute__((target("avx2"))) inline __m256i at(const uint8_t* rows, intptr_t step, int k) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + k * step));
}
__attribute__((target("avx2"))) inline __m256i tap_rows(const uint8_t* rows, intptr_t step, int k) {
  return _mm256_unpacklo_epi8(at(rows, step, k), at(rows, step, k + 1));
}
__attribute__((target("avx2"))) inline __m256i vertical(const uint8_t* rows, intptr_t step, int fy,
                                                        int r, __m256i bias) {
  const __m256i half = filter(tap_rows(rows, step, 0), tap_rows(rows, step, 2),
                              tap_rows(rows, step, 4), tap_rows(rows, step, 6), bias);
  if (fy == 2) return half;
  return quarter(at(rows, step, fy == 3 ? 4 : 3), half, r);
}

// Nine samples of a row into the low eight bytes and byte 8 of a lane.
inline __m128i row9(const uint8_t* p) {
  return _mm_insert_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), p[8], 4);
}

// Eight bytes to p, or averaged into it.
template <bool A>
__attribute__((target("avx2"))) inline void store8(uint8_t* p, __m128i v) {
  if (A) v = _mm_avg_epu8(v, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Two 8-wide output rows (low lane to p, high lane to p + stride, when
// `pair`).
template <bool A>
__attribute__((target("avx2"))) inline void store_pair(uint8_t* p, intptr_t stride, bool pair,
                                                       __m256i v) {
  store8<A>(p, _mm256_castsi256_si128(v));
  if (pair) store8<A>(p + stride, _mm256_extracti128_si256(v, 1));
}

// A 16-wide output row from its [0..7, -, 8..15, -] layout.
template <bool A>
__attribute__((target("avx2"))) inline void store16(uint8_t* p, __m256i v) {
  __m128i row = _mm256_castsi256_si128(_mm256_permute4x64_epi64(v, 0x08));
  if (A) row = _mm_avg_epu8(row, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), row);
}

// Rows k < 0 and k > h of the intermediate result (h + 8 rows of `size`
// bytes from rows 3 on), mirrored from rows 0..h.
inline void mirror_rows(uint8_t* hq, int h, size_t size) {
  for (int k = -3; k < 0; ++k)
    std::memcpy(hq + (k + 3) * size, hq + (mirror(k, h) + 3) * size, size);
  for (int k = h + 1; k <= h + 4; ++k)
    std::memcpy(hq + (k + 3) * size, hq + (mirror(k, h) + 3) * size, size);
}

// Source rows y (low lane) and y + 1 (high lane; row y again when it is the
// last of n).
__attribute__((target("avx2"))) inline __m256i rows9(const uint8_t* src, int stride, int y, int n) {
  const uint8_t* p = src + intptr_t(y) * stride;
  return _mm256_inserti128_si256(_mm256_castsi128_si256(row9(p)), row9(y + 1 < n ? p + stride : p),
                                 1);
}

// H: the block's rows when known at compile time (the mirrored rows then
// fold to constants), else 0 and `rows`.
template <bool A, int H>
__attribute__((target("avx2"))) void qpel8(uint8_t* dst, int dst_stride, int rows,
                                           const uint8_t* src, int src_stride, int fx, int fy,
                                           int r) {
  const int h = H ? H : rows;
  const __m256i bias = _mm256_set1_epi16(int16_t(16 - r));
  if (!fy) {
    for (int y = 0; y < h; y += 2) {
      const __m256i v = rows9(src, src_stride, y, h);
      store_pair<A>(dst + intptr_t(y) * dst_stride, dst_stride, y + 1 < h,
                    fx ? horizontal(v, kShuffle8, fx, r, bias) : v);
    }
    return;
  }
  // Rows 0..h of the horizontal result with three mirrored rows above and
  // four below, 16 bytes apart, and room for the last pair's reads.
  alignas(32) uint8_t hq[25][16];
  for (int y = 0; y <= h; y += 2) {
    const __m256i v = rows9(src, src_stride, y, h + 1);
    const __m256i out = fx ? horizontal(v, kShuffle8, fx, r, bias) : v;
    _mm_store_si128(reinterpret_cast<__m128i*>(hq[y + 3]), _mm256_castsi256_si128(out));
    if (y + 1 <= h)
      _mm_store_si128(reinterpret_cast<__m128i*>(hq[y + 4]), _mm256_extracti128_si256(out, 1));
  }
  mirror_rows(hq[0], h, 16);
  for (int y = 0; y < h; y += 2)
    store_pair<A>(dst + intptr_t(y) * dst_stride, dst_stride, y + 1 < h,
                  vertical(hq[y], 16, fy, r, bias));
}

// Samples 0..15 of a row in the low lane, 1..16 in the high one.
__attribute__((target("avx2"))) inline __m256i row17(const uint8_t* p) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 1),
                             reinterpret_cast<const __m128i*>(p));
}

// A row's whole samples in the layout of the filter's 16-wide results.
__attribute__((target("avx2"))) inline __m256i whole16(const uint8_t* p) {
  return _mm256_permute4x64_epi64(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), 0x50);
}

template <bool A, int H>
__attribute__((target("avx2"))) void qpel16(uint8_t* dst, int dst_stride, int rows,
                                            const uint8_t* src, int src_stride, int fx, int fy,
                                            int r) {
  const int h = H ? H : rows;
  const __m256i bias = _mm256_set1_epi16(int16_t(16 - r));
  if (!fy) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* p = src + intptr_t(y) * src_stride;
      store16<A>(dst + intptr_t(y) * dst_stride,
                 fx ? horizontal(row17(p), kShuffle16, fx, r, bias) : whole16(p));
    }
    return;
  }
  alignas(32) uint8_t hq[24][32];
  for (int y = 0; y <= h; ++y) {
    const uint8_t* p = src + intptr_t(y) * src_stride;
    _mm256_store_si256(reinterpret_cast<__m256i*>(hq[y + 3]),
                       fx ? horizontal(row17(p), kShuffle16, fx, r, bias) : whole16(p));
  }
  mirror_rows(hq[0], h, 32);
  for (int y = 0; y < h; ++y)
    store16<A>(dst + intptr_t(y) * dst_stride, vertical(hq[y], 32, fy, r, bias));
}

}  // namespace

__attribute__((target("avx2"))) void v4d_qpel_block_avx2(uint8_t* dst, int dst_stride, int w, int h,
                                                         const uint8_t* src, int src_stride, int fx,
                                                         int fy, int rounding) {
  if ((w != 8 && w != 16) || h < 1 || h > 16) return;
  const int r = rounding & 1;
  const bool average = rounding & v4d_predict_average;
  // Frame blocks have 16 or 8 rows, field blocks 8.
  if (w == 16) {
    if (h == 16)
      return average ? qpel16<true, 16>(dst, dst_stride, h, src, src_stride, fx, fy, r)
                     : qpel16<false, 16>(dst, dst_stride, h, src, src_stride, fx, fy, r);
    if (h == 8)
      return average ? qpel16<true, 8>(dst, dst_stride, h, src, src_stride, fx, fy, r)
                     : qpel16<false, 8>(dst, dst_stride, h, src, src_stride, fx, fy, r);
    return average ? qpel16<true, 0>(dst, dst_stride, h, src, src_stride, fx, fy, r)
                   : qpel16<false, 0>(dst, dst_stride, h, src, src_stride, fx, fy, r);
  }
  if (h == 8)
    return average ? qpel8<true, 8>(dst, dst_stride, h, src, src_stride, fx, fy, r)
                   : qpel8<false, 8>(dst, dst_stride, h, src, src_stride, fx, fy, r);
  return average ? qpel8<true, 0>(dst, dst_stride, h, src, src_stride, fx, fy, r)
                 : qpel8<false, 0>(dst, dst_stride, h, src, src_stride, fx, fy, r);
}
