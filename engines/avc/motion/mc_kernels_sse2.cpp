// SSE2 members of the inter-prediction kernels: pavgb for the rounding
// averages, and the chroma filters on eight 16-bit lanes packed back with
// unsigned saturation (their sums stay below 2^14).
#include <emmintrin.h>

#include "kernels/sse2_access.h"
#include "kernels/unroll.h"
#include "motion/mc_kernels.h"
#include "motion/wp_rows.h"

namespace {

using avce_sse2::load32;
using avce_sse2::load64;
using avce_sse2::store32;
using avce_sse2::store64;
// The load is unaligned because source rows can start at any address a caller's pointer and stride
// give.
inline __m128i load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Rows of width 4, 8 or 16.
template <int W>
inline __m128i load_row(const uint8_t* p) {
  // Only 4 and 8 are tested, so any other W takes the 16-byte path.
  if constexpr (W == 4)
    return load32(p);
  else if constexpr (W == 8)
    return load64(p);
  else
    return load128(p);
}
template <int W>
inline void store_row(uint8_t* p, __m128i v) {
  // The store must match W: destination rows lie 16 bytes apart in a macroblock buffer, so a wider
  // store for a 4 or 8 wide block would overwrite the blocks to its right.
  if constexpr (W == 4)
    store32(p, v);
  else if constexpr (W == 8)
    store64(p, v);
  else
    store128(p, v);
}

template <int W, int H>
void copy_blk(uint8_t* dst, const uint8_t* src, int32_t stride) {
  // Only the source has a stride of its own; the destination's is fixed at 16.
  avce_unroll<H>([&](int y) { store_row<W>(dst + 16 * y, load_row<W>(src + y * stride)); });
}

template <int W>
inline void avg_rows(uint8_t* dst, const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs,
                     int h) {
  // Both rows are loaded before the store, so dst may be the same block as a, as the bi-prediction
  // in mc_predict.cpp passes it. The mean rounds up: 10 and 13 give (10 + 13 + 1) >> 1 = 12.
  for (int y = 0; y < h; ++y)
    store_row<W>(dst + 16 * y, _mm_avg_epu8(load_row<W>(a + y * as), load_row<W>(b + y * bs)));
}

template <int W, int H>
void avg2_blk(uint8_t* dst, const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs) {
  // The same mean as avg_rows, but with the height known at compile time and a separate stride for
  // each source.
  avce_unroll<H>([&](int y) {
    store_row<W>(dst + 16 * y, _mm_avg_epu8(load_row<W>(a + y * as), load_row<W>(b + y * bs)));
  });
}
template <int W, int H>
void avg_blk(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  avg_rows<W>(dst, a, 16, b, 16, H);
}
template <int W>
void avg_n(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t rows) {
  avg_rows<W>(dst, a, 16, b, 16, rows);
}

// The mean of two 16-wide blocks and its distance from src in one pass. H is the height; the width
// is fixed.
template <int H>
int32_t avg_sad(uint8_t* dst, const uint8_t* a, const uint8_t* b, const uint8_t* src) {
  __m128i s = _mm_setzero_si128();
  avce_unroll<H>([&](int y) {
    const __m128i m = _mm_avg_epu8(load128(a + 16 * y), load128(b + 16 * y));
    store128(dst + 16 * y, m);
    // The distance is taken from the rounded mean just stored, so it matches what a separate SAD
    // over dst would give.
    s = _mm_add_epi64(s, _mm_sad_epu8(m, load128(src + 16 * y)));
  });
  // s holds one sum for the left eight columns and one for the right, so the high half is brought
  // down and added. For 16 rows the total is at most 256 * 255 = 65280, well within 32 bits.
  return _mm_cvtsi128_si32(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s)));
}

// As avg_sad, for a 16x16 block whose two inputs have their own strides; dst and src rows stay 16
// apart.
int32_t avg2_sad(uint8_t* dst, const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs,
                 const uint8_t* src) {
  __m128i s = _mm_setzero_si128();
  avce_unroll<16>([&](int y) {
    const __m128i m = _mm_avg_epu8(load128(a + y * as), load128(b + y * bs));
    store128(dst + 16 * y, m);
    s = _mm_add_epi64(s, _mm_sad_epu8(m, load128(src + 16 * y)));
  });
  return _mm_cvtsi128_si32(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s)));
}

template <int N>
void bi_blk(uint8_t* dst, const uint8_t* a0, const uint8_t* b0, int32_t s0, const uint8_t* a1,
            const uint8_t* b1, int32_t s1) {
  // The order of the averages is part of the result, since each one rounds up. Samples 0, 1 and 0,
  // 0 give 1 and 0, then 1, where a single rounded mean of all four would give 0. With a0 equal to
  // b0 the first average leaves the samples unchanged.
  avce_unroll<N>([&](int y) {
    const __m128i p = _mm_avg_epu8(load_row<N>(a0 + y * s0), load_row<N>(b0 + y * s0));
    const __m128i q = _mm_avg_epu8(load_row<N>(a1 + y * s1), load_row<N>(b1 + y * s1));
    store_row<N>(dst + 16 * y, _mm_avg_epu8(p, q));
  });
}

inline __m128i widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
template <int W>
inline __m128i load_wide(const uint8_t* p) {
  return widen(W == 4 ? load32(p) : load64(p));
}
template <int W>
inline void store_narrow(uint8_t* p, __m128i v) {
  // Packing v with itself puts the results in the low eight bytes, which is where both narrow
  // stores take them from.
  const __m128i n = _mm_packus_epi16(v, v);
  if constexpr (W == 4)
    store32(p, n);
  else
    store64(p, n);
}

// Interpolates in one direction only, with f in eighths: ((8 - f) A + f B + 4) >> 3. For f = 3, A
// = 10 and B = 20 this is (50 + 60 + 4) >> 3 = 14. It equals chroma2 with the other fraction at
// zero, as (8 H + 32) >> 6 is (H + 4) >> 3.
template <int W, bool Vertical>
void chroma1(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t rows, int32_t f) {
  const __m128i wa = _mm_set1_epi16(int16_t(8 - f)), wb = _mm_set1_epi16(int16_t(f));
  const __m128i four = _mm_set1_epi16(4);
  // B is the sample below or the one to the right, so the source must be readable one row or one
  // column beyond the block, even when f is 0.
  const int32_t step = Vertical ? stride : 1;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = src + y * stride;
    __m128i v = _mm_add_epi16(_mm_mullo_epi16(load_wide<W>(s), wa),
                              _mm_mullo_epi16(load_wide<W>(s + step), wb));
    v = _mm_srli_epi16(_mm_add_epi16(v, four), 3);
    store_narrow<W>(dst + 16 * y, v);
  }
}

// The bilinear weights are products of the two fractions' weights, so the
// filter runs as a horizontal pass whose rows serve twice, then a vertical
// one: ((8 - fy) H(y) + fy H(y + 1) + 32) >> 6 with H = (8 - fx) A + fx B,
// the same sum as the four-tap form. The weights are those of fractions,
// from which the passes take the fractions back.
template <int W>
struct Bilinear {
  // Each register repeats one weight in all eight lanes: ha and hb for a sample and its right
  // neighbour, va and vb for a row and the one below.
  __m128i ha, hb, va, vb;
  explicit Bilinear(const int32_t w[4]) {
    // w[1] + w[3] is 8 fx and w[2] + w[3] is 8 fy, so the shifts are exact. For fx = 3 and fy = 2
    // the weights are 30, 18, 10, 6, giving 24 >> 3 = 3 and 16 >> 3 = 2.
    const int32_t fx = (w[1] + w[3]) >> 3, fy = (w[2] + w[3]) >> 3;
    ha = _mm_set1_epi16(int16_t(8 - fx)), hb = _mm_set1_epi16(int16_t(fx));
    va = _mm_set1_epi16(int16_t(8 - fy)), vb = _mm_set1_epi16(int16_t(fy));
  }
  // Reads W + 1 samples and returns unrounded sums of at most 8 * 255 = 2040. Rounding must wait
  // for down(), or the result would differ from the four-tap form.
  __m128i across(const uint8_t* s) const {
    return _mm_add_epi16(_mm_mullo_epi16(load_wide<W>(s), ha),
                         _mm_mullo_epi16(load_wide<W>(s + 1), hb));
  }
  __m128i down(__m128i top, __m128i below) const {
    // The largest value is 8 * 2040 + 32 = 16352, which fits a signed lane and shifts down to 255.
    const __m128i v = _mm_add_epi16(_mm_mullo_epi16(top, va), _mm_mullo_epi16(below, vb));
    return _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(32)), 6);
  }
};

template <int W>
void chroma2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t rows, const int32_t w[4]) {
  const Bilinear<W> f(w);
  // On entry to each turn of the loop, top is the horizontal pass of row y. The block therefore
  // reads rows + 1 source rows, the last one even when the vertical fraction is zero.
  __m128i top = f.across(src);
  for (int y = 0; y < rows; ++y) {
    const __m128i below = f.across(src + (y + 1) * stride);
    store_narrow<W>(dst + 16 * y, f.down(top, below));
    top = below;
  }
}

// The two planes one after the other.
void chroma2_pair(uint8_t* dst0, uint8_t* dst1, const uint8_t* src0, const uint8_t* src1,
                  int32_t stride0, int32_t stride1, int32_t rows, const int32_t w[4]) {
  chroma2<8>(dst0, src0, stride0, rows, w);
  chroma2<8>(dst1, src1, stride1, rows, w);
}

// Both lists' blocks of one component row by row, each list's horizontal
// pass of a row serving two output rows as in chroma2, and each output row
// of the two packed together for the rounding mean.
using Bilinear8 = Bilinear<8>;

void chroma_bi_plane(uint8_t* dst, const uint8_t* a, int32_t as, const Bilinear8& fa,
                     const uint8_t* b, int32_t bs, const Bilinear8& fb, int32_t rows) {
  __m128i top_a = fa.across(a), top_b = fb.across(b);
  for (int32_t y = 0; y < rows; ++y) {
    const __m128i below_a = fa.across(a + (y + 1) * as), below_b = fb.across(b + (y + 1) * bs);
    // List 0's eight samples land in the low half and list 1's in the high half. Each is already
    // rounded to a byte, so the mean below equals that of two separate chroma2 blocks.
    const __m128i both = _mm_packus_epi16(fa.down(top_a, below_a), fb.down(top_b, below_b));
    store64(dst + 16 * y, _mm_avg_epu8(both, _mm_unpackhi_epi64(both, both)));
    top_a = below_a, top_b = below_b;
  }
}

void chroma_bi_pair(uint8_t* dst0, uint8_t* dst1, const avce_chroma_source& a,
                    const avce_chroma_source& b, int32_t rows) {
  // One filter per list serves both planes, as Cb and Cr share the list's weights.
  const Bilinear8 fa(a.w), fb(b.w);
  chroma_bi_plane(dst0, a.cb, a.cb_stride, fa, b.cb, b.cb_stride, fb, rows);
  chroma_bi_plane(dst1, a.cr, a.cr_stride, fa, b.cr, b.cr_stride, fb, rows);
}

// Eight weighted results from their 32-bit sums (two groups of four):
// rounded, shifted, offset, clipped to 0 .. max and packed to bytes.
inline __m128i wp_finish(__m128i lo, __m128i hi, __m128i rnd, __m128i shift, __m128i o,
                         __m128i max) {
  // The offset is added after the shift, so it is in whole sample units and takes no part in the
  // rounding. The shift is arithmetic because negative weights make negative sums.
  lo = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(lo, rnd), shift), o);
  hi = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(hi, rnd), shift), o);
  // Saturating to 16 bits keeps every value's side of 0 .. max.
  const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()), max);
  return _mm_packus_epi16(v, v);
}

// Sums from pairs of 16-bit lanes: the samples (with zeros, or with the
// second prediction's samples) interleaved, times the weight pair.
inline __m128i wp_pairs(__m128i a, __m128i b, __m128i weights, __m128i* hi) {
  *hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights);
  return _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights);
}

// The multiply-add takes signed 16-bit weights, so a weight outside this range would be cut to a
// different value.
bool fits16(int32_t v) { return v >= -32768 && v <= 32767; }

void wp_uni(uint8_t* dst, int32_t width, int32_t height, const uint8_t* src, int32_t w, int32_t rnd,
            int32_t log_wd, int32_t o, int32_t max) {
  // The limit on max comes from the signed 16-bit clip in wp_finish. Outside these ranges all
  // columns, from 0 on, go to the shared column routine.
  if (!fits16(w) || max > 32767) {
    avce_wp::uni_columns(dst, 0, width, height, src, w, rnd, log_wd, o, max);
    return;
  }
  // Each 32-bit lane holds w in its low half and zero in its high half, matching the samples
  // interleaved with zeros. The mask keeps a negative w from spreading its sign into the high
  // half.
  const __m128i z = _mm_setzero_si128(), weights = _mm_set1_epi32(w & 0xFFFF);
  const __m128i vr = _mm_set1_epi32(rnd), vs = _mm_cvtsi32_si128(log_wd), vo = _mm_set1_epi32(o);
  const __m128i vm = _mm_set1_epi16(int16_t(max));
  // Columns in whole groups of four are done here. A width of 2 gives 0 and leaves everything to
  // the call at the end.
  const int32_t wide = width & ~3;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < wide; x += 8) {
      const uint8_t* s = src + 16 * y + x;
      // As wide is a multiple of four, a step has either four columns left or at least eight.
      // Width 12 takes eight, then four.
      const bool four = wide - x == 4;
      __m128i hi;
      const __m128i lo = wp_pairs(widen(four ? load32(s) : load64(s)), z, weights, &hi);
      const __m128i r = wp_finish(lo, hi, vr, vs, vo, vm);
      if (four)
        store32(dst + 16 * y + x, r);
      else
        store64(dst + 16 * y + x, r);
    }
  // Finishes the columns from wide to width, an empty range when the width is a multiple of four.
  avce_wp::uni_columns(dst, wide, width, height, src, w, rnd, log_wd, o, max);
}

void wp_bi(uint8_t* dst, int32_t width, int32_t height, const uint8_t* src0, int32_t w0,
           const uint8_t* src1, int32_t w1, int32_t rnd, int32_t shift, int32_t o, int32_t max) {
  if (!fits16(w0) || !fits16(w1) || max > 32767) {
    avce_wp::bi_columns(dst, 0, width, height, src0, w0, src1, w1, rnd, shift, o, max);
    return;
  }
  // w0 goes in the low half and w1 in the high half, the order in which wp_pairs interleaves a and
  // b. Without the mask a negative w0 would overwrite w1: -1 and 2 must give 0x0002FFFF.
  const __m128i weights = _mm_set1_epi32(int32_t(uint32_t(w1) << 16 | (uint32_t(w0) & 0xFFFF)));
  const __m128i vr = _mm_set1_epi32(rnd), vs = _mm_cvtsi32_si128(shift), vo = _mm_set1_epi32(o);
  const __m128i vm = _mm_set1_epi16(int16_t(max));
  const int32_t wide = width & ~3;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < wide; x += 8) {
      const int32_t i = 16 * y + x;
      const bool four = wide - x == 4;
      // src0, src1 and dst share the index i, so all three are blocks with rows 16 apart.
      const __m128i a = widen(four ? load32(src0 + i) : load64(src0 + i));
      const __m128i b = widen(four ? load32(src1 + i) : load64(src1 + i));
      __m128i hi;
      const __m128i lo = wp_pairs(a, b, weights, &hi);
      const __m128i r = wp_finish(lo, hi, vr, vs, vo, vm);
      if (four)
        store32(dst + i, r);
      else
        store64(dst + i, r);
    }
  avce_wp::bi_columns(dst, wide, width, height, src0, w0, src1, w1, rnd, shift, o, max);
}

}  // namespace

// Sets only the members assigned below and leaves the rest of the table as it was. In the names,
// width comes before height.
void avce_mc_kernels_sse2(avce_mc_kernels* k) {
  k->copy_4x4 = copy_blk<4, 4>;
  k->copy_8x8 = copy_blk<8, 8>;
  k->copy_16x16 = copy_blk<16, 16>;
  k->avg2_4x4 = avg2_blk<4, 4>;
  k->avg2_8x8 = avg2_blk<8, 8>;
  k->avg2_16x16 = avg2_blk<16, 16>;
  k->avg_4x4 = avg_blk<4, 4>;
  k->avg_8x8 = avg_blk<8, 8>;
  k->avg_8x16 = avg_blk<8, 16>;
  k->avg_16x8 = avg_blk<16, 8>;
  k->avg_16x16 = avg_blk<16, 16>;
  k->avg_4xn = avg_n<4>;
  k->avg_8xn = avg_n<8>;
  k->chroma_v4 = chroma1<4, true>;
  k->chroma_v8 = chroma1<8, true>;
  k->chroma_h4 = chroma1<4, false>;
  k->chroma_h8 = chroma1<8, false>;
  k->chroma_2d4 = chroma2<4>;
  k->chroma_2d8 = chroma2<8>;
  k->copy_16x8 = copy_blk<16, 8>;
  k->copy_8x16 = copy_blk<8, 16>;
  k->copy_8x4 = copy_blk<8, 4>;
  k->copy_4x8 = copy_blk<4, 8>;
  k->avg2_16x8 = avg2_blk<16, 8>;
  k->avg2_8x16 = avg2_blk<8, 16>;
  k->avg2_8x4 = avg2_blk<8, 4>;
  k->avg2_4x8 = avg2_blk<4, 8>;
  k->wp_uni = wp_uni;
  k->wp_bi = wp_bi;
  k->bi_8x8 = bi_blk<8>;
  k->bi_16x16 = bi_blk<16>;
  k->chroma_2d8_pair = chroma2_pair;
  // The template argument is the height here, not the width.
  k->avg_sad_16x16 = avg_sad<16>;
  k->avg_sad_16x8 = avg_sad<8>;
  k->avg2_sad_16x16 = avg2_sad;
  k->chroma_bi8_pair = chroma_bi_pair;
}
