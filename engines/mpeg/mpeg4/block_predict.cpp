// The half-sample block predictor: plain, SSE2 and AVX2 members of one
// table of results, alone or for the two chrominance planes at once, and
// the routine selection at load.
#include <immintrin.h>

#include <cstdint>

#include "mpeg4/v4d_routines.h"
#include "plat/cpu.h"
#include "support/dbg.h"

// Builds motion-compensated blocks from a reference picture at whole or half sample positions, and
// holds the table through which the routines are called. The table starts out with plain members,
// so it is usable before any selection; v4d_select_routines, handed to the load hook at the end,
// then overwrites every slot for the given level. The vector members must give the same bytes as
// the plain ones. Throughout, hx and hy count half samples, bit 0 of rounding lowers the rounding
// constant by one, and v4d_predict_average blends the prediction into what dst already holds.
v4d_routines v4d_slots = {v4d_idct,
                          v4d_block_predict_plain,
                          v4d_qpel_block_plain,
                          v4d_dequant_h263_plain,
                          v4d_average_block_plain,
                          v4d_put_block_plain,
                          v4d_add_block_plain,
                          v4d_warp_block_plain,
                          v4d_predict_pair_plain};

// The reference must reach one column further right when hx is odd and one row further down when
// hy is odd. The vector members read no further than that either.
void v4d_block_predict_plain(uint8_t* dst, int dst_stride, int width, int rows, const uint8_t* ref,
                             int ref_stride, int hx, int hy, int rounding) {
  // Any other width is logged and leaves dst untouched.
  if (width != 8 && width != 16) {
    dbg_printf("\aNot support 32x32 hp\n");
    return;
  }
  // The prediction is made in a scratch block first and then averaged into dst. Passing on only
  // rounding & 1 drops the average flag, which ends the recursion after one level. The scratch
  // block has sixteen rows, so an averaging call may not ask for more.
  if (rounding & v4d_predict_average) {
    uint8_t own[16 * 16];
    v4d_block_predict_plain(own, 16, width, rows, ref, ref_stride, hx, hy, rounding & 1);
    return v4d_average_block_plain(dst, dst_stride, own, 16, width, rows);
  }
  // The shift rounds towards minus infinity, which keeps negative vectors right: hx = -3 gives the
  // whole offset -2 and the half flag 1, that is -1.5 samples.
  const uint8_t* s = ref + intptr_t(hy >> 1) * ref_stride + (hx >> 1);
  const int fx = hx & 1, fy = hy & 1, r = rounding & 1;
  for (int y = 0; y < rows; ++y, s += ref_stride, dst += dst_stride) {
    const uint8_t* n = s + ref_stride;
    for (int x = 0; x < width; ++x) {
      int v;
      // With r = 0 the samples 3 and 4 give (7 + 1) >> 1 = 4, with r = 1 they give 3. Four samples
      // that add up to 6 give 2 and 1 in the same way.
      if (!fx && !fy)
        v = s[x];
      else if (fx && !fy)
        v = (s[x] + s[x + 1] + 1 - r) >> 1;
      else if (!fx)
        v = (s[x] + n[x] + 1 - r) >> 1;
      else
        v = (s[x] + s[x + 1] + n[x] + n[x + 1] + 2 - r) >> 2;
      // No clamp is needed: the largest case is (4 * 255 + 2) >> 2 = 255.
      dst[x] = static_cast<uint8_t>(v);
    }
  }
}

// Both planes share one vector, one stride for the references and one for the destinations; each
// block is eight samples wide.
void v4d_predict_pair_plain(uint8_t* dst0, uint8_t* dst1, int dst_stride, int rows,
                            const uint8_t* ref0, const uint8_t* ref1, int ref_stride, int hx,
                            int hy, int rounding) {
  v4d_block_predict_plain(dst0, dst_stride, 8, rows, ref0, ref_stride, hx, hy, rounding);
  v4d_block_predict_plain(dst1, dst_stride, 8, rows, ref1, ref_stride, hx, hy, rounding);
}

namespace {

// Reads exactly width bytes, so a block of eight at the edge of a buffer does not touch the bytes
// after it. The upper half of the register is then zero.
inline __m128i load(const uint8_t* p, int width) {
  return width == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                     : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void store(uint8_t* p, __m128i v, int width) {
  if (width == 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  else
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// A predicted row into the destination, or averaged with it.
template <int W, bool A>
inline void put(uint8_t* dst, __m128i v) {
  // The average with dst rounds up whatever the rounding bit says, as v4d_average_block_plain
  // does. Without A the destination is not read at all.
  store(dst, A ? _mm_avg_epu8(v, load(dst, W)) : v, W);
}

// Both half positions: each row's horizontal pair sums, in 16-bit lanes,
// serve the output row above and the one below.
template <int W, bool A>
void both_halves(uint8_t* dst, int dst_stride, int rows, const uint8_t* s, int ref_stride, int r) {
  const __m128i zero = _mm_setzero_si128();
  // The constant is 2 or 1, as in the plain formula. A lane holds at most 4 * 255 + 2 = 1022, far
  // inside 16 bits.
  const __m128i k = _mm_set1_epi16(static_cast<int16_t>(2 - r));
  auto sums = [&](const uint8_t* p, __m128i* lo, __m128i* hi) {
    const __m128i a = load(p, W), b = load(p + 1, W);
    *lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    // Eight samples fill only the low half, so at that width hi keeps the zero it was initialised
    // with.
    if (W == 16) *hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
  };
  __m128i lo0, hi0 = zero;
  sums(s, &lo0, &hi0);
  for (int y = 0; y < rows; ++y, dst += dst_stride) {
    // Stepping before the load makes lo1 the row below: output row y uses reference rows y and y +
    // 1, and rows + 1 reference rows are read in all.
    s += ref_stride;
    __m128i lo1, hi1 = zero;
    sums(s, &lo1, &hi1);
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo0, lo1), k), 2);
    if (W == 16) {
      const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi0, hi1), k), 2);
      put<16, A>(dst, _mm_packus_epi16(lo, hi));
    } else {
      put<8, A>(dst, _mm_packus_epi16(lo, lo));
    }
    // The lower row's sums become the upper row's of the next pass, so each reference row is
    // loaded and widened once.
    lo0 = lo1, hi0 = hi1;
  }
}

// Whole samples, and one half position (d: the neighbour's offset).
template <int W, bool A>
void copy_rows(uint8_t* dst, int dst_stride, int rows, const uint8_t* s, int ref_stride) {
  for (int y = 0; y < rows; ++y, s += ref_stride, dst += dst_stride) put<W, A>(dst, load(s, W));
}

// One loop serves both directions, since the neighbour is simply d bytes away: 1 for the sample to
// the right, ref_stride for the one below.
template <int W, bool A>
void half_rows(uint8_t* dst, int dst_stride, int rows, const uint8_t* s, int ref_stride, intptr_t d,
               int r) {
  // The correction works on bytes without widening. For 3 and 4 the average is 4 and the lowest
  // bits differ, so 1 comes off and leaves 3; for 3 and 5 the bits agree and 4 stands.
  const __m128i one = _mm_set1_epi8(1);
  for (int y = 0; y < rows; ++y, s += ref_stride, dst += dst_stride) {
    const __m128i a = load(s, W), b = load(s + d, W);
    __m128i avg = _mm_avg_epu8(a, b);  // (a + b + 1) >> 1
    // Rounding 1: (a + b) >> 1 = avg - ((a ^ b) & 1).
    if (r) avg = _mm_sub_epi8(avg, _mm_and_si128(_mm_xor_si128(a, b), one));
    put<W, A>(dst, avg);
  }
}

// Whole positions take no rounding bit because nothing is rounded there, apart from the average
// with dst.
template <int W, bool A>
void predict_width(uint8_t* dst, int dst_stride, int rows, const uint8_t* s, int ref_stride, int fx,
                   int fy, int r) {
  if (fx && fy)
    both_halves<W, A>(dst, dst_stride, rows, s, ref_stride, r);
  else if (fx || fy)
    half_rows<W, A>(dst, dst_stride, rows, s, ref_stride, fx ? 1 : ref_stride, r);
  else
    copy_rows<W, A>(dst, dst_stride, rows, s, ref_stride);
}

}  // namespace

// Width and averaging are turned into template arguments here, so the row loops carry no run-time
// test for either. The average is applied row by row, without the scratch block of the plain
// member.
void v4d_block_predict_sse2(uint8_t* dst, int dst_stride, int width, int rows, const uint8_t* ref,
                            int ref_stride, int hx, int hy, int rounding) {
  if (width != 8 && width != 16) {
    dbg_printf("\aNot support 32x32 hp\n");
    return;
  }
  const uint8_t* s = ref + intptr_t(hy >> 1) * ref_stride + (hx >> 1);
  const int fx = hx & 1, fy = hy & 1, r = rounding & 1;
  const bool average = rounding & v4d_predict_average;
  if (width == 16 && average)
    predict_width<16, true>(dst, dst_stride, rows, s, ref_stride, fx, fy, r);
  else if (width == 16)
    predict_width<16, false>(dst, dst_stride, rows, s, ref_stride, fx, fy, r);
  else if (average)
    predict_width<8, true>(dst, dst_stride, rows, s, ref_stride, fx, fy, r);
  else
    predict_width<8, false>(dst, dst_stride, rows, s, ref_stride, fx, fy, r);
}

void v4d_predict_pair_sse2(uint8_t* dst0, uint8_t* dst1, int dst_stride, int rows,
                           const uint8_t* ref0, const uint8_t* ref1, int ref_stride, int hx, int hy,
                           int rounding) {
  v4d_block_predict_sse2(dst0, dst_stride, 8, rows, ref0, ref_stride, hx, hy, rounding);
  v4d_block_predict_sse2(dst1, dst_stride, 8, rows, ref1, ref_stride, hx, hy, rounding);
}

namespace {

// A row's horizontal pair sums: sixteen in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i sums16(const uint8_t* p) {
  // The two loads overlap by fifteen bytes and together read p[0] to p[16], the seventeen samples
  // that sixteen horizontal pairs need.
  return _mm256_add_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1))));
}

// Both half positions of a 16-wide block, a row of sixteen 16-bit sums at
// a time.
template <bool A>
__attribute__((target("avx2"))) void both_halves16(uint8_t* dst, int dst_stride, int rows,
                                                   const uint8_t* s, int ref_stride, int r) {
  const __m256i k = _mm256_set1_epi16(static_cast<int16_t>(2 - r));
  __m256i above = sums16(s);
  for (int y = 0; y < rows; ++y, dst += dst_stride) {
    s += ref_stride;
    const __m256i below = sums16(s);
    const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(above, below), k), 2);
    // The pack works within each 128-bit lane, so packing v with itself leaves the quarters low,
    // low, high, high. The selector 0x08 brings quarters 0 and 2 together, which puts the sixteen
    // bytes in order in the lower half.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    put<16, A>(dst, _mm256_castsi256_si128(packed));
    above = below;
  }
}

// Eight bytes of each of two planes: p0's low, p1's high.
inline __m128i load_pair(const uint8_t* p0, const uint8_t* p1) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)));
}

// The low eight bytes to d0 and the high eight to d1, or averaged in.
template <bool A>
inline void store_pair(uint8_t* d0, uint8_t* d1, __m128i v) {
  // Both destinations are loaded before either is stored, and one instruction averages the two
  // planes.
  if (A) v = _mm_avg_epu8(v, load_pair(d0, d1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d0), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d1), _mm_unpackhi_epi64(v, v));
}

// The horizontal pair sums of eight samples of each plane: p0's in the low
// lane, p1's in the high one.
__attribute__((target("avx2"))) inline __m256i sums_pair(const uint8_t* p0, const uint8_t* p1) {
  return _mm256_add_epi16(_mm256_cvtepu8_epi16(load_pair(p0, p1)),
                          _mm256_cvtepu8_epi16(load_pair(p0 + 1, p1 + 1)));
}

// Two blocks of eight are handled as one row of sixteen, the first plane in the low half and the
// second in the high half. The arithmetic is the same as for a 16-wide block; only loading and
// storing split the planes.
template <bool A>
__attribute__((target("avx2"))) void pair_rows(uint8_t* d0, uint8_t* d1, int dst_stride, int rows,
                                               const uint8_t* s0, const uint8_t* s1, int ref_stride,
                                               int fx, int fy, int r) {
  if (fx && fy) {
    const __m256i k = _mm256_set1_epi16(static_cast<int16_t>(2 - r));
    __m256i above = sums_pair(s0, s1);
    for (int y = 0; y < rows; ++y, d0 += dst_stride, d1 += dst_stride) {
      s0 += ref_stride, s1 += ref_stride;
      const __m256i below = sums_pair(s0, s1);
      const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(above, below), k), 2);
      // The same reordering as in both_halves16; here it leaves the first plane's bytes in the low
      // eight and the second plane's in the high eight.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
      store_pair<A>(d0, d1, _mm256_castsi256_si128(packed));
      above = below;
    }
    return;
  }
  // The case of both halves has returned above, so at most one flag is set here. A d of 0 marks a
  // whole position, which is copied or averaged without a second load.
  const intptr_t d = fx ? 1 : fy ? ref_stride : 0;
  const __m128i one = _mm_set1_epi8(1);
  for (int y = 0; y < rows;
       ++y, s0 += ref_stride, s1 += ref_stride, d0 += dst_stride, d1 += dst_stride) {
    const __m128i a = load_pair(s0, s1);
    if (!d) {
      store_pair<A>(d0, d1, a);
      continue;
    }
    const __m128i b = load_pair(s0 + d, s1 + d);
    __m128i avg = _mm_avg_epu8(a, b);
    // Takes the upward rounding back where the sum is odd, as half_rows does.
    if (r) avg = _mm_sub_epi8(avg, _mm_and_si128(_mm_xor_si128(a, b), one));
    store_pair<A>(d0, d1, avg);
  }
}

}  // namespace

// Everything but the 16-wide case at both half positions is passed on with its arguments
// unchanged, so the width check and its message stay in the SSE2 member.
__attribute__((target("avx2"))) void v4d_block_predict_avx2(uint8_t* dst, int dst_stride, int width,
                                                            int rows, const uint8_t* ref,
                                                            int ref_stride, int hx, int hy,
                                                            int rounding) {
  // Only 16-wide blocks at both half positions gain from the wider lanes.
  if (width != 16 || !(hx & 1) || !(hy & 1))
    return v4d_block_predict_sse2(dst, dst_stride, width, rows, ref, ref_stride, hx, hy, rounding);
  const uint8_t* s = ref + intptr_t(hy >> 1) * ref_stride + (hx >> 1);
  const int r = rounding & 1;
  if (rounding & v4d_predict_average)
    return both_halves16<true>(dst, dst_stride, rows, s, ref_stride, r);
  both_halves16<false>(dst, dst_stride, rows, s, ref_stride, r);
}

__attribute__((target("avx2"))) void v4d_predict_pair_avx2(uint8_t* dst0, uint8_t* dst1,
                                                           int dst_stride, int rows,
                                                           const uint8_t* ref0, const uint8_t* ref1,
                                                           int ref_stride, int hx, int hy,
                                                           int rounding) {
  // One offset serves both references because the planes share their stride and vector.
  const intptr_t at = intptr_t(hy >> 1) * ref_stride + (hx >> 1);
  const int fx = hx & 1, fy = hy & 1, r = rounding & 1;
  if (rounding & v4d_predict_average)
    return pair_rows<true>(dst0, dst1, dst_stride, rows, ref0 + at, ref1 + at, ref_stride, fx, fy,
                           r);
  pair_rows<false>(dst0, dst1, dst_stride, rows, ref0 + at, ref1 + at, ref_stride, fx, fy, r);
}

// Both conditions must hold: the level asked for and the level the platform layer reports. A
// caller that asks for less than SSE2 therefore gets no AVX2 member even on a processor that has
// it.
bool v4d_avx2_allowed(cpu_level level) {
  return level >= cpu_sse2 && plat::cpuLevel() >= plat::CpuLevel::AVX2;
}

// Each slot is first set from its row and only then raised to AVX2 where allowed. A later call
// with a lower level thus takes the AVX2 members out again, because no slot keeps its old value.
void v4d_select_routines(cpu_level level) {
  // MMX and SSE take the plain member, whose results they must equal.
  static const simd_routine_row<v4d_predict_fn> predict = {
      v4d_block_predict_plain, v4d_block_predict_plain, v4d_block_predict_plain,
      v4d_block_predict_sse2};
  static const simd_routine_row<v4d_idct_fn> idct = {v4d_idct, v4d_idct, v4d_idct, v4d_idct_sse2};
  v4d_slots.block_predict = predict.pick(level);
  v4d_slots.idct = idct.pick(level);
  // AVX2 members above SSE2, where the processor (and HDTK_CPU_LEVEL) allow.
  if (v4d_avx2_allowed(level)) v4d_slots.idct = v4d_idct_avx2;
  static const simd_routine_row<v4d_qpel_fn> qpel = {v4d_qpel_block_plain, v4d_qpel_block_plain,
                                                     v4d_qpel_block_plain, v4d_qpel_block_sse2};
  v4d_slots.qpel = qpel.pick(level);
  if (v4d_avx2_allowed(level)) v4d_slots.qpel = v4d_qpel_block_avx2;
  static const simd_routine_row<v4d_dequant_fn> dequant = {
      v4d_dequant_h263_plain, v4d_dequant_h263_plain, v4d_dequant_h263_plain,
      v4d_dequant_h263_sse2};
  v4d_slots.dequant_h263 = dequant.pick(level);
  if (v4d_avx2_allowed(level)) v4d_slots.dequant_h263 = v4d_dequant_h263_avx2;
  static const simd_routine_row<v4d_average_fn> average = {
      v4d_average_block_plain, v4d_average_block_plain, v4d_average_block_plain,
      v4d_average_block_sse2};
  // The average has no AVX2 member in this table, so its SSE2 one stays in place at the highest
  // level.
  v4d_slots.average = average.pick(level);
  static const simd_routine_row<v4d_store_fn> put = {v4d_put_block_plain, v4d_put_block_plain,
                                                     v4d_put_block_plain, v4d_put_block_sse2};
  static const simd_routine_row<v4d_store_fn> add = {v4d_add_block_plain, v4d_add_block_plain,
                                                     v4d_add_block_plain, v4d_add_block_sse2};
  v4d_slots.put_block = put.pick(level);
  v4d_slots.add_block = add.pick(level);
  // Warping has only a plain and an AVX2 member here, so an SSE2 level still runs the plain one.
  v4d_slots.warp_block = v4d_avx2_allowed(level) ? v4d_warp_block_avx2 : v4d_warp_block_plain;
  static const simd_routine_row<v4d_predict_pair_fn> pair = {
      v4d_predict_pair_plain, v4d_predict_pair_plain, v4d_predict_pair_plain,
      v4d_predict_pair_sse2};
  v4d_slots.chroma_predict = pair.pick(level);
  // This has to follow the picks for block_predict and chroma_predict, which would otherwise
  // overwrite it.
  if (v4d_avx2_allowed(level)) {
    v4d_slots.block_predict = v4d_block_predict_avx2;
    v4d_slots.chroma_predict = v4d_predict_pair_avx2;
  }
}

// Constructing this object hands the selector to the load hook. The table itself is filled with
// constant addresses, so it does not depend on the order in which static objects are constructed.
static engine_load_hook v4d_hook(v4d_select_routines);
