// AVX2 members of the inter-prediction kernels: the 8-wide bilinear
// chroma filter of both components at once, Cb in the low and Cr in the
// high 128-bit lane; the fused average and SAD over two 16-stride rows a
// register; explicit weighting of 16- and 8-wide blocks a 16-wide row or
// two 8-wide rows a register.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "motion/mc_kernels.h"

namespace {

// Row y of both planes as sample pairs (s[i], s[i + 1]), i = 0..7, Cb in
// the low lane and Cr in the high: each plane's 9 samples read as two
// 8-byte words (never past the ninth sample) and interleaved by one
// shuffle.
__attribute__((target("avx2"))) inline __m256i pairs(const uint8_t* p0, const uint8_t* p1,
                                                     __m256i order) {
  const __m128i a = _mm_castps_si128(
      _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0))),
                   reinterpret_cast<const __m64*>(p0 + 1)));
  const __m128i b = _mm_castps_si128(
      _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1))),
                   reinterpret_cast<const __m64*>(p1 + 1)));
  return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1), order);
}

// The four-weight sum of an output row from the pairs of its row and the
// row below, rounded and shifted: (v + 32) >> 6 is the rounding high
// product by 512 for sums below 2^15.
__attribute__((target("avx2"))) inline __m256i filtered(__m256i top, __m256i below, __m256i wab,
                                                        __m256i wcd) {
  const __m256i v =
      _mm256_add_epi16(_mm256_maddubs_epi16(top, wab), _mm256_maddubs_epi16(below, wcd));
  return _mm256_mulhrs_epi16(v, _mm256_set1_epi16(512));
}

// The byte order that interleaves a row's samples with their right-hand
// neighbours, in both lanes.
__attribute__((target("avx2"))) inline __m256i pair_order() {
  return _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10,
                          3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
}

// One block's filter of both components: its weights as byte pairs
// (w0, w1) and (w2, w3) — at most 64 each, and a sum of products at most
// 64 x 255, inside the signed 16-bit range — and the pairs of the row
// above the next output row.
struct BilinearPair {
  __m256i wab, wcd, top;
  const uint8_t *cb, *cr;
  ptrdiff_t cb_stride, cr_stride;
};

__attribute__((target("avx2"))) inline BilinearPair bilinear_pair(
    const uint8_t* cb, const uint8_t* cr, ptrdiff_t cb_stride, ptrdiff_t cr_stride,
    const int32_t w[4], __m256i order) {
  return {_mm256_set1_epi16(int16_t(w[0] | w[1] << 8)),
          _mm256_set1_epi16(int16_t(w[2] | w[3] << 8)),
          pairs(cb, cr, order),
          cb,
          cr,
          cb_stride,
          cr_stride};
}

// Output rows y and y + 1, both components: Cb's two rows in the low lane
// and Cr's in the high. Each row's pairs serve as the lower row of one
// output row and the upper of the next, so this leaves the pairs of row
// y + 2 in `top`.
__attribute__((target("avx2"))) inline __m256i two_rows_of(BilinearPair& f, int32_t y,
                                                           __m256i order) {
  const __m256i mid = pairs(f.cb + (y + 1) * f.cb_stride, f.cr + (y + 1) * f.cr_stride, order);
  const __m256i low = pairs(f.cb + (y + 2) * f.cb_stride, f.cr + (y + 2) * f.cr_stride, order);
  const __m256i n =
      _mm256_packus_epi16(filtered(f.top, mid, f.wab, f.wcd), filtered(mid, low, f.wab, f.wcd));
  f.top = low;
  return n;
}

// Output row y alone, in the low 8 bytes of each lane.
__attribute__((target("avx2"))) inline __m256i last_row_of(const BilinearPair& f, int32_t y,
                                                           __m256i order) {
  const __m256i below = pairs(f.cb + (y + 1) * f.cb_stride, f.cr + (y + 1) * f.cr_stride, order);
  const __m256i v = filtered(f.top, below, f.wab, f.wcd);
  return _mm256_packus_epi16(v, v);
}

// Rows y and y + 1 of both components as two_rows_of packs them, stored as
// the register's four 8-byte quarters.
__attribute__((target("avx2"))) inline void store_two_rows(uint8_t* dst0, uint8_t* dst1,
                                                           __m256i n) {
  const __m128i cb = _mm256_castsi256_si128(n), cr = _mm256_extracti128_si256(n, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst0), cb);
  _mm_storeh_pi(reinterpret_cast<__m64*>(dst0 + 16), _mm_castsi128_ps(cb));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst1), cr);
  _mm_storeh_pi(reinterpret_cast<__m64*>(dst1 + 16), _mm_castsi128_ps(cr));
}

__attribute__((target("avx2"))) inline void store_last_row(uint8_t* dst0, uint8_t* dst1,
                                                           __m256i n) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst0), _mm256_castsi256_si128(n));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst1), _mm256_extracti128_si256(n, 1));
}

// The macroblock's 8 rows and a partition's 4 are unrolled.
__attribute__((target("avx2"))) void chroma2_pair(uint8_t* dst0, uint8_t* dst1, const uint8_t* src0,
                                                  const uint8_t* src1, int32_t stride0,
                                                  int32_t stride1, int32_t rows,
                                                  const int32_t w[4]) {
  const __m256i order = pair_order();
  BilinearPair f = bilinear_pair(src0, src1, stride0, stride1, w, order);
  int32_t y = 0;
  if (rows == 8) {
#pragma GCC unroll 4
    for (; y < 8; y += 2) store_two_rows(dst0 + 16 * y, dst1 + 16 * y, two_rows_of(f, y, order));
    return;
  }
  for (; y + 2 <= rows; y += 2)
    store_two_rows(dst0 + 16 * y, dst1 + 16 * y, two_rows_of(f, y, order));
  if (y < rows) store_last_row(dst0 + 16 * y, dst1 + 16 * y, last_row_of(f, y, order));
}

// Both lists filtered two rows at a time and averaged in one register
// before the rows are stored.
__attribute__((target("avx2"))) void chroma_bi_pair(uint8_t* dst0, uint8_t* dst1,
                                                    const avce_chroma_source& a,
                                                    const avce_chroma_source& b, int32_t rows) {
  const __m256i order = pair_order();
  BilinearPair fa = bilinear_pair(a.cb, a.cr, a.cb_stride, a.cr_stride, a.w, order);
  BilinearPair fb = bilinear_pair(b.cb, b.cr, b.cb_stride, b.cr_stride, b.w, order);
  int32_t y = 0;
  for (; y + 2 <= rows; y += 2)
    store_two_rows(dst0 + 16 * y, dst1 + 16 * y,
                   _mm256_avg_epu8(two_rows_of(fa, y, order), two_rows_of(fb, y, order)));
  if (y < rows)
    store_last_row(dst0 + 16 * y, dst1 + 16 * y,
                   _mm256_avg_epu8(last_row_of(fa, y, order), last_row_of(fb, y, order)));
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

// The weighting of other widths and of values outside the 16-bit lanes'
// range: the members these replace.
avce_wp_uni_fn wp_uni_narrow;
avce_wp_bi_fn wp_bi_narrow;

// 16 samples widened to 16 bits in order: the first 8 in the low lane.
__attribute__((target("avx2"))) inline __m256i widen16(__m128i v) {
  return _mm256_cvtepu8_epi16(v);
}
// Two 8-sample rows 16 bytes apart, the first in the low lane.
__attribute__((target("avx2"))) inline __m128i two_rows8(const uint8_t* p) {
  return _mm_castpd_si128(_mm_loadh_pd(
      _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
      reinterpret_cast<const double*>(p + 16)));
}

// The weighted sums of 16 samples as 32-bit pairs of 16-bit lanes (with
// zeros, or with the second prediction's samples) times the weight pair,
// rounded, shifted and offset, saturated to 16 bits and clipped to
// 0 .. max: each lane's 8 results in its low 8 bytes.
__attribute__((target("avx2"))) inline __m256i wp_row(__m256i a, __m256i b, __m256i weights,
                                                      __m256i rnd, __m128i shift, __m256i o,
                                                      __m256i max) {
  __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights);
  __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights);
  lo = _mm256_add_epi32(_mm256_sra_epi32(_mm256_add_epi32(lo, rnd), shift), o);
  hi = _mm256_add_epi32(_mm256_sra_epi32(_mm256_add_epi32(hi, rnd), shift), o);
  const __m256i v = _mm256_min_epi16(
      _mm256_max_epi16(_mm256_packs_epi32(lo, hi), _mm256_setzero_si256()), max);
  return _mm256_packus_epi16(v, v);
}

// A row's 16 results, or two 8-wide rows' 8 each, stored from wp_row's
// lanes.
__attribute__((target("avx2"))) inline void store_row16(uint8_t* dst, __m256i r) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm256_castsi256_si128(_mm256_permute4x64_epi64(r, 0x08)));
}
__attribute__((target("avx2"))) inline void store_rows8(uint8_t* dst, __m256i r) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(r));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_extracti128_si256(r, 1));
}
// 16 samples of a 16-wide row, or of two 8-wide rows.
__attribute__((target("avx2"))) inline __m256i load_row(const uint8_t* p, bool wide) {
  return widen16(wide ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)) : two_rows8(p));
}

bool fits16(int32_t v) { return v >= -32768 && v <= 32767; }

__attribute__((target("avx2"))) void wp_uni(uint8_t* dst, int32_t width, int32_t height,
                                            const uint8_t* src, int32_t w, int32_t rnd,
                                            int32_t log_wd, int32_t o, int32_t max) {
  if ((width != 16 && width != 8) || !fits16(w) || max > 32767) {
    wp_uni_narrow(dst, width, height, src, w, rnd, log_wd, o, max);
    return;
  }
  const __m256i weights = _mm256_set1_epi32(w & 0xFFFF), z = _mm256_setzero_si256();
  const __m256i vr = _mm256_set1_epi32(rnd), vo = _mm256_set1_epi32(o);
  const __m256i vm = _mm256_set1_epi16(int16_t(max));
  const __m128i vs = _mm_cvtsi32_si128(log_wd);
  // Every row is read before it is written, so dst may be src.
  const bool wide = width == 16;
  const int32_t step = wide ? 1 : 2;
  int32_t y = 0;
  for (; y + step <= height; y += step) {
    const __m256i r = wp_row(load_row(src + 16 * y, wide), z, weights, vr, vs, vo, vm);
    if (wide)
      store_row16(dst + 16 * y, r);
    else
      store_rows8(dst + 16 * y, r);
  }
  if (y < height) wp_uni_narrow(dst + 16 * y, 8, 1, src + 16 * y, w, rnd, log_wd, o, max);
}

__attribute__((target("avx2"))) void wp_bi(uint8_t* dst, int32_t width, int32_t height,
                                           const uint8_t* src0, int32_t w0, const uint8_t* src1,
                                           int32_t w1, int32_t rnd, int32_t shift, int32_t o,
                                           int32_t max) {
  if ((width != 16 && width != 8) || !fits16(w0) || !fits16(w1) || max > 32767) {
    wp_bi_narrow(dst, width, height, src0, w0, src1, w1, rnd, shift, o, max);
    return;
  }
  const __m256i weights =
      _mm256_set1_epi32(int32_t(uint32_t(w1) << 16 | (uint32_t(w0) & 0xFFFF)));
  const __m256i vr = _mm256_set1_epi32(rnd), vo = _mm256_set1_epi32(o);
  const __m256i vm = _mm256_set1_epi16(int16_t(max));
  const __m128i vs = _mm_cvtsi32_si128(shift);
  const bool wide = width == 16;
  const int32_t step = wide ? 1 : 2;
  int32_t y = 0;
  for (; y + step <= height; y += step) {
    const int32_t i = 16 * y;
    const __m256i r = wp_row(load_row(src0 + i, wide), load_row(src1 + i, wide), weights, vr, vs,
                             vo, vm);
    if (wide)
      store_row16(dst + i, r);
    else
      store_rows8(dst + i, r);
  }
  if (y < height)
    wp_bi_narrow(dst + 16 * y, 8, 1, src0 + 16 * y, w0, src1 + 16 * y, w1, rnd, shift, o, max);
}

}  // namespace

void avce_mc_kernels_avx2(avce_mc_kernels* k) {
  // Set up after the SSE2 members, which stay for the widths these leave.
  wp_uni_narrow = k->wp_uni;
  wp_bi_narrow = k->wp_bi;
  k->wp_uni = wp_uni;
  k->wp_bi = wp_bi;
  k->chroma_2d8_pair = chroma2_pair;
  k->avg_sad_16x16 = avg_sad<16>;
  k->avg_sad_16x8 = avg_sad<8>;
  k->avg2_sad_16x16 = avg2_sad;
  k->chroma_bi8_pair = chroma_bi_pair;
}
