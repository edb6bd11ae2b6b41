// Search-picture decimation (frame/field interleaved half and quarter size)
// and local-mean removal over a 16x16 box.
#include <algorithm>

#include "mve_members.h"
#include "sse2_util.h"

namespace {

// Destination rows of a band, as pairs of source rows whose horizontal
// pair sums are averaged: frame, top field, frame, bottom field.
constexpr int kHalfRows[4][2] = {{0, 1}, {0, 2}, {2, 3}, {1, 3}};
constexpr int kQuarterRows[4][2] = {{0, 2}, {1, 5}, {4, 6}, {3, 7}};

void decimate_c(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int bands,
                const int (*rows)[2], int band_rows) {
  const int cols = src_stride / 2;
  for (int b = 0; b < bands; ++b) {
    const uint8_t* s = src + b * band_rows * src_stride;
    uint8_t* d = dst + 4 * b * dst_stride;
    for (int r = 0; r < 4; ++r) {
      const uint8_t* p = s + rows[r][0] * src_stride;
      const uint8_t* q = s + rows[r][1] * src_stride;
      for (int j = 0; j < cols; ++j)
        d[r * dst_stride + j] =
            uint8_t((p[2 * j] + p[2 * j + 1] + q[2 * j] + q[2 * j + 1] + 2) >> 2);
    }
  }
}

template <int W>
void mean_removal_c(uint8_t* dst, const uint8_t* src, const uint8_t* box, int stride,
                    int last_row) {
  if (last_row < 0) return;
  constexpr int kCols = W + 15;
  uint32_t col[kCols] = {};
  for (int i = 0; i < 15; ++i)
    for (int j = 0; j < kCols; ++j) col[j] += box[i * stride + j];
  for (int k = 0; k <= last_row; ++k) {
    for (int j = 0; j < kCols; ++j) col[j] += box[(k + 15) * stride + j];
    uint32_t s = 0;
    for (int j = 0; j < 16; ++j) s += col[j];
    for (int c = 0; c < W; ++c) {
      if (c) s += col[c + 15] - col[c - 1];
      int v = src[k * stride + c] - int(s >> 8) + 128;
      dst[k * stride + c] = uint8_t(std::clamp(v, 0, 255));
    }
    for (int j = 0; j < kCols; ++j) col[j] -= box[k * stride + j];
  }
}

using namespace mve_sse2;

template <int N>
inline __m128i lanes_from(__m128i x, __m128i y) {  // 16-bit lanes N.. of x:y
  if constexpr (N == 0)
    return x;
  else
    return _mm_or_si128(_mm_srli_si128(x, 2 * N), _mm_slli_si128(y, 16 - 2 * N));
}

// Column sums in 16-bit lanes (at most 16 x 255); box sums by doubling
// windows (2, 4, 8, 16 columns); no read past column W + 14 of the box.
// Every lane lives in a named register: held in arrays and loops over
// them, the compiler kept the sums in memory and stored and reloaded each
// one at every step.
template <int W>
void mean_removal_sse2(uint8_t* dst, const uint8_t* src, const uint8_t* box, int stride,
                       int last_row) {
  if (last_row < 0) return;
  const __m128i zero = _mm_setzero_si128();
  // Box columns 0-7, 8-15, 16-23 and (W = 16) 24-31 of a row; the columns
  // past W + 14 come in as zero.
  auto row = [&](const uint8_t* p, __m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
    const __m128i a = loadu(p);
    const __m128i b = W == 16 ? _mm_srli_si128(loadu(p + 15), 1) : _mm_srli_epi64(load8(p + 15), 8);
    r0 = _mm_unpacklo_epi8(a, zero);
    r1 = _mm_unpackhi_epi8(a, zero);
    r2 = _mm_unpacklo_epi8(b, zero);
    r3 = W == 16 ? _mm_unpackhi_epi8(b, zero) : zero;
  };
  __m128i c0 = zero, c1 = zero, c2 = zero, c3 = zero, r0, r1, r2, r3;
  for (int i = 0; i < 15; ++i) {
    row(box + i * stride, r0, r1, r2, r3);
    c0 = _mm_add_epi16(c0, r0);
    c1 = _mm_add_epi16(c1, r1);
    c2 = _mm_add_epi16(c2, r2);
    if constexpr (W == 16) c3 = _mm_add_epi16(c3, r3);
  }
  const __m128i bias = _mm_set1_epi16(128);
  for (int k = 0; k <= last_row; ++k) {
    row(box + (k + 15) * stride, r0, r1, r2, r3);
    c0 = _mm_add_epi16(c0, r0);
    c1 = _mm_add_epi16(c1, r1);
    c2 = _mm_add_epi16(c2, r2);
    if constexpr (W == 16) c3 = _mm_add_epi16(c3, r3);
    // Sums of 2, 4 and 8 columns from each lane on; the 16-column sums of
    // the output lanes are two 8-column sums one register apart.
    const __m128i w2_0 = _mm_add_epi16(c0, lanes_from<1>(c0, c1));
    const __m128i w2_1 = _mm_add_epi16(c1, lanes_from<1>(c1, c2));
    const __m128i w2_2 = _mm_add_epi16(c2, lanes_from<1>(c2, c3));
    const __m128i w4_0 = _mm_add_epi16(w2_0, lanes_from<2>(w2_0, w2_1));
    const __m128i w4_1 = _mm_add_epi16(w2_1, lanes_from<2>(w2_1, w2_2));
    const __m128i w8_0 = _mm_add_epi16(w4_0, lanes_from<4>(w4_0, w4_1));
    __m128i m0, w8_1;
    if constexpr (W == 16) {
      const __m128i w2_3 = _mm_add_epi16(c3, lanes_from<1>(c3, zero));
      const __m128i w4_2 = _mm_add_epi16(w2_2, lanes_from<2>(w2_2, w2_3));
      const __m128i w4_3 = _mm_add_epi16(w2_3, lanes_from<2>(w2_3, zero));
      w8_1 = _mm_add_epi16(w4_1, lanes_from<4>(w4_1, w4_2));
      const __m128i w8_2 = _mm_add_epi16(w4_2, lanes_from<4>(w4_2, w4_3));
      m0 = _mm_srli_epi16(_mm_add_epi16(w8_0, w8_1), 8);
      const __m128i m1 = _mm_srli_epi16(_mm_add_epi16(w8_1, w8_2), 8);
      const __m128i sv = loadu(src + k * stride);
      const __m128i lo = _mm_add_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(sv, zero), m0), bias);
      const __m128i hi = _mm_add_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(sv, zero), m1), bias);
      storeu(dst + k * stride, _mm_packus_epi16(lo, hi));
    } else {
      const __m128i w4_2 = _mm_add_epi16(w2_2, lanes_from<2>(w2_2, zero));
      w8_1 = _mm_add_epi16(w4_1, lanes_from<4>(w4_1, w4_2));
      m0 = _mm_srli_epi16(_mm_add_epi16(w8_0, w8_1), 8);
      const __m128i lo =
          _mm_add_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(load8(src + k * stride), zero), m0), bias);
      store8(dst + k * stride, _mm_packus_epi16(lo, lo));
    }
    row(box + k * stride, r0, r1, r2, r3);
    c0 = _mm_sub_epi16(c0, r0);
    c1 = _mm_sub_epi16(c1, r1);
    c2 = _mm_sub_epi16(c2, r2);
    if constexpr (W == 16) c3 = _mm_sub_epi16(c3, r3);
  }
}

// Pair sums of 16 source bytes as eight 16-bit lanes.
inline __m128i pair_sums(const uint8_t* p) {
  __m128i v = load(p);
  return _mm_add_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_srli_epi16(v, 8));
}

// Each band's rows are paired up as the table says; a row's pair sums are
// formed once however many destination rows read them (the half-size
// picture reads every source row twice), and 32 source bytes a step give
// 16 destination bytes a row, stored at once.
template <int BandRows>
void decimate_sse2(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int bands,
                   const int (*rows)[2]) {
  const __m128i two = _mm_set1_epi16(2);
  auto mean = [two](__m128i a, __m128i b) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a, b), two), 2);
  };
  for (int b = 0; b < bands; ++b) {
    const uint8_t* s = src + b * BandRows * src_stride;
    uint8_t* d = dst + 4 * b * dst_stride;
    int x = 0;
    for (; x + 32 <= src_stride; x += 32) {
      __m128i lo[BandRows], hi[BandRows];
      for (int k = 0; k < BandRows; ++k) {
        lo[k] = pair_sums(s + k * src_stride + x);
        hi[k] = pair_sums(s + k * src_stride + x + 16);
      }
      for (int r = 0; r < 4; ++r) {
        const int p = rows[r][0], q = rows[r][1];
        storeu(d + r * dst_stride + x / 2,
               _mm_packus_epi16(mean(lo[p], lo[q]), mean(hi[p], hi[q])));
      }
    }
    for (; x < src_stride; x += 16)
      for (int r = 0; r < 4; ++r) {
        const __m128i h = mean(pair_sums(s + rows[r][0] * src_stride + x),
                               pair_sums(s + rows[r][1] * src_stride + x));
        store8(d + r * dst_stride + x / 2, _mm_packus_epi16(h, h));
      }
  }
}

}  // namespace

void mve_decimate_half_c(const uint8_t* src, int ss, uint8_t* dst, int ds, int bands) {
  decimate_c(src, ss, dst, ds, bands, kHalfRows, 4);
}
void mve_decimate_quarter_c(const uint8_t* src, int ss, uint8_t* dst, int ds, int bands) {
  decimate_c(src, ss, dst, ds, bands, kQuarterRows, 8);
}
void mve_decimate_half_sse2(const uint8_t* src, int ss, uint8_t* dst, int ds, int bands) {
  decimate_sse2<4>(src, ss, dst, ds, bands, kHalfRows);
}
void mve_decimate_quarter_sse2(const uint8_t* src, int ss, uint8_t* dst, int ds, int bands) {
  decimate_sse2<8>(src, ss, dst, ds, bands, kQuarterRows);
}
void mve_mean_removal_8_c(uint8_t* d, const uint8_t* s, const uint8_t* box, int st, int last) {
  mean_removal_c<8>(d, s, box, st, last);
}
void mve_mean_removal_16_c(uint8_t* d, const uint8_t* s, const uint8_t* box, int st, int last) {
  mean_removal_c<16>(d, s, box, st, last);
}
void mve_mean_removal_8_sse2(uint8_t* d, const uint8_t* s, const uint8_t* box, int st, int last) {
  mean_removal_sse2<8>(d, s, box, st, last);
}
void mve_mean_removal_16_sse2(uint8_t* d, const uint8_t* s, const uint8_t* box, int st, int last) {
  mean_removal_sse2<16>(d, s, box, st, last);
}
