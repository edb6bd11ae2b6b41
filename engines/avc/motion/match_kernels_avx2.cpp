// AVX2 members of the block-matching kernels: 16-sample blocks two rows to
// a register; the narrower blocks keep the SSE2 sums but for the 8x8
// quarter-sample one (VEX loads, fewer address steps); the 2x2, 4x4 and 8x8
// window searches cost eight positions of a row at once and the 8x8
// nine-position search three; the sub-sample refines are written out
// position by position. Each function that uses AVX2 says so itself (a
// target attribute).
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "motion/match_kernels.h"
#include "motion/match_members.h"
#include "motion/sad_sse2.h"

namespace {

__attribute__((target("avx2"))) inline __m256i load16x2(const uint8_t* p, int32_t stride) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + stride),
                             reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("avx2"))) inline int32_t total(__m256i acc) {
  const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_srli_si128(s, 8)));
}

// Sums of a side-by-side pair of 8-wide blocks, psadbw's two 64-bit halves
// of each lane holding the left and the right block's part: the lanes added,
// then each half read out.
__attribute__((target("avx2"), always_inline)) inline avce_sad_pair halves(__m256i acc) {
  const __m128i t = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return {_mm_cvtsi128_si32(t), _mm_extract_epi32(t, 2)};
}

// Rows of a block four at a time from one base.
struct Rows4 {
  const uint8_t* p;
  ptrdiff_t s;
  __attribute__((target("avx2"), always_inline)) Rows4(const uint8_t* base, int32_t stride)
      : p(base), s(stride) {}
  // Rows 0 and 1, or 2 and 3, of the four at p, two to a register.
  __attribute__((target("avx2"), always_inline)) __m256i upper() const {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + s),
                               reinterpret_cast<const __m128i*>(p));
  }
  __attribute__((target("avx2"), always_inline)) __m256i lower() const {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 3 * s),
                               reinterpret_cast<const __m128i*>(p + 2 * s));
  }
  __attribute__((target("avx2"), always_inline)) void next() { p += 4 * s; }
};

// The sums of psadbw over `groups` groups of four rows, each row's left
// and right eight samples apart: of the rounded-up mean of a and b against
// cur, and of a against cur.
__attribute__((target("avx2"), always_inline)) inline __m256i avg16_sums(
    const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, const uint8_t* cur, int32_t cs,
    int groups) {
  Rows4 ra(a, as), rb(b, bs), rc(cur, cs);
  __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int g = 0; g < groups; ++g) {
    acc =
        _mm256_add_epi32(acc, _mm256_sad_epu8(_mm256_avg_epu8(ra.upper(), rb.upper()), rc.upper()));
    acc =
        _mm256_add_epi32(acc, _mm256_sad_epu8(_mm256_avg_epu8(ra.lower(), rb.lower()), rc.lower()));
    ra.next(), rb.next(), rc.next();
  }
  return acc;
}
__attribute__((target("avx2"), always_inline)) inline __m256i sad16_sums(const uint8_t* a,
                                                                         int32_t as,
                                                                         const uint8_t* cur,
                                                                         int32_t cs, int groups) {
  Rows4 ra(a, as), rc(cur, cs);
  __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int g = 0; g < groups; ++g) {
    acc = _mm256_add_epi32(acc, _mm256_sad_epu8(ra.upper(), rc.upper()));
    acc = _mm256_add_epi32(acc, _mm256_sad_epu8(ra.lower(), rc.lower()));
    ra.next(), rc.next();
  }
  return acc;
}

__attribute__((target("avx2"))) int32_t sad16(const uint8_t* a, int32_t as, const uint8_t* b,
                                              int32_t bs) {
  return total(sad16_sums(a, as, b, bs, 4));
}

__attribute__((target("avx2"))) int32_t avg16(const uint8_t* a, int32_t as, const uint8_t* b,
                                              int32_t bs, const uint8_t* cur, int32_t cs) {
  return total(avg16_sums(a, as, b, bs, cur, cs, 4));
}

// The quarter-sample SAD of an 8x8 block, the sweeps' most called kernel:
// two rows to a register by a low and a high 8-byte load, four rows a step
// from a base and three times the stride, so that the three-operand forms
// need no register copies and the addresses no more than one add a row
// pair.
__attribute__((target("avx2"), always_inline)) inline __m128i load8x2_vex(const uint8_t* p,
                                                                          ptrdiff_t stride) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_castps_si128(
      _mm_loadh_pi(_mm_castsi128_ps(lo), reinterpret_cast<const __m64*>(p + stride)));
}

__attribute__((target("avx2"), always_inline)) inline __m128i avg8_pair(
    const uint8_t* a, ptrdiff_t as, const uint8_t* b, ptrdiff_t bs, const uint8_t* cur,
    ptrdiff_t cs) {
  return _mm_sad_epu8(_mm_avg_epu8(load8x2_vex(a, as), load8x2_vex(b, bs)), load8x2_vex(cur, cs));
}

__attribute__((target("avx2"), always_inline)) inline __m128i avg8_sums(
    const uint8_t* a, ptrdiff_t as, const uint8_t* b, ptrdiff_t bs, const uint8_t* cur,
    ptrdiff_t cs) {
  __m128i acc = avg8_pair(a, as, b, bs, cur, cs);
  acc = _mm_add_epi32(acc, avg8_pair(a + 2 * as, as, b + 2 * bs, bs, cur + 2 * cs, cs));
  a += 4 * as, b += 4 * bs, cur += 4 * cs;
  acc = _mm_add_epi32(acc, avg8_pair(a, as, b, bs, cur, cs));
  return _mm_add_epi32(acc, avg8_pair(a + 2 * as, as, b + 2 * bs, bs, cur + 2 * cs, cs));
}

__attribute__((target("avx2"))) int32_t avg8(const uint8_t* a, int32_t a_stride, const uint8_t* b,
                                             int32_t b_stride, const uint8_t* cur,
                                             int32_t c_stride) {
  const __m128i acc = avg8_sums(a, a_stride, b, b_stride, cur, c_stride);
  return _mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_unpackhi_epi64(acc, acc)));
}

// Two 8x8 blocks one above the other at one motion: each block's sums in
// one register, the two added across in one step.
__attribute__((target("avx2"))) avce_sad_pair avg8_stacked(const uint8_t* a, const uint8_t* b,
                                                           int32_t stride, const uint8_t* cur,
                                                           int32_t cur_stride) {
  const ptrdiff_t s = stride, cs = cur_stride;
  const __m128i upper = avg8_sums(a, s, b, s, cur, cs);
  const __m128i lower = avg8_sums(a + 8 * s, s, b + 8 * s, s, cur + 8 * cs, cs);
  // (upper low, lower low) + (upper high, lower high).
  const __m128i t =
      _mm_add_epi32(_mm_unpacklo_epi64(upper, lower), _mm_unpackhi_epi64(upper, lower));
  return {_mm_cvtsi128_si32(t), _mm_extract_epi32(t, 2)};
}

// The same for plain SADs (a half-sample position, whose pair of blocks is
// one block twice).
__attribute__((target("avx2"), always_inline)) inline __m128i sad8_sums(const uint8_t* a,
                                                                        ptrdiff_t as,
                                                                        const uint8_t* cur,
                                                                        ptrdiff_t cs) {
  auto rows = [&](ptrdiff_t r) __attribute__((target("avx2"), always_inline)) {
    return _mm_sad_epu8(load8x2_vex(a + r * as, as), load8x2_vex(cur + r * cs, cs));
  };
  const __m128i s01 = _mm_add_epi32(rows(0), rows(2));
  a += 4 * as, cur += 4 * cs;
  return _mm_add_epi32(s01, _mm_add_epi32(rows(0), rows(2)));
}

__attribute__((target("avx2"))) avce_sad_pair sad8_stacked(const uint8_t* a, int32_t stride,
                                                           const uint8_t* cur, int32_t cur_stride) {
  const ptrdiff_t s = stride, cs = cur_stride;
  const __m128i upper = sad8_sums(a, s, cur, cs);
  const __m128i lower = sad8_sums(a + 8 * s, s, cur + 8 * cs, cs);
  const __m128i t =
      _mm_add_epi32(_mm_unpacklo_epi64(upper, lower), _mm_unpackhi_epi64(upper, lower));
  return {_mm_cvtsi128_si32(t), _mm_extract_epi32(t, 2)};
}

// Two 8x8 blocks side by side: a row of both means in one register, against
// the current picture's 16 samples of that row, leaves each block's sum in
// its own half.
__attribute__((target("avx2"), always_inline)) inline __m128i load8_8(const uint8_t* lo,
                                                                      const uint8_t* hi) {
  const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo));
  return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(l), reinterpret_cast<const __m64*>(hi)));
}

__attribute__((target("avx2"), always_inline)) inline __m128i avg8_8_row(
    const uint8_t* a0, const uint8_t* b0, const uint8_t* a1, const uint8_t* b1, ptrdiff_t o,
    const uint8_t* cur) {
  const __m128i m = _mm_avg_epu8(load8_8(a0 + o, a1 + o), load8_8(b0 + o, b1 + o));
  return _mm_sad_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur)));
}

__attribute__((target("avx2"))) avce_sad_pair avg8_pair(const uint8_t* a0, const uint8_t* b0,
                                                        const uint8_t* a1, const uint8_t* b1,
                                                        int32_t stride, const uint8_t* cur,
                                                        int32_t cur_stride) {
  const ptrdiff_t s = stride, cs = cur_stride, s3 = 3 * s, cs3 = 3 * cs;
  __m128i acc = avg8_8_row(a0, b0, a1, b1, 0, cur);
  acc = _mm_add_epi32(acc, avg8_8_row(a0, b0, a1, b1, s, cur + cs));
  acc = _mm_add_epi32(acc, avg8_8_row(a0, b0, a1, b1, 2 * s, cur + 2 * cs));
  acc = _mm_add_epi32(acc, avg8_8_row(a0, b0, a1, b1, s3, cur + cs3));
  a0 += 4 * s, b0 += 4 * s, a1 += 4 * s, b1 += 4 * s, cur += 4 * cs;
  acc = _mm_add_epi32(acc, avg8_8_row(a0, b0, a1, b1, 0, cur));
  acc = _mm_add_epi32(acc, avg8_8_row(a0, b0, a1, b1, s, cur + cs));
  acc = _mm_add_epi32(acc, avg8_8_row(a0, b0, a1, b1, 2 * s, cur + 2 * cs));
  acc = _mm_add_epi32(acc, avg8_8_row(a0, b0, a1, b1, s3, cur + cs3));
  return {_mm_cvtsi128_si32(acc), _mm_extract_epi32(acc, 2)};
}

// The same with plain SADs (two half-sample positions, each position's
// pair of blocks one block twice).
__attribute__((target("avx2"), always_inline)) inline __m128i sad8_8_row(const uint8_t* a0,
                                                                         const uint8_t* a1,
                                                                         ptrdiff_t o,
                                                                         const uint8_t* cur) {
  return _mm_sad_epu8(load8_8(a0 + o, a1 + o),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur)));
}

__attribute__((target("avx2"))) avce_sad_pair sad8_pair(const uint8_t* a0, const uint8_t* a1,
                                                        int32_t stride, const uint8_t* cur,
                                                        int32_t cur_stride) {
  const ptrdiff_t s = stride, cs = cur_stride, s3 = 3 * s, cs3 = 3 * cs;
  __m128i acc = sad8_8_row(a0, a1, 0, cur);
  acc = _mm_add_epi32(acc, sad8_8_row(a0, a1, s, cur + cs));
  acc = _mm_add_epi32(acc, sad8_8_row(a0, a1, 2 * s, cur + 2 * cs));
  acc = _mm_add_epi32(acc, sad8_8_row(a0, a1, s3, cur + cs3));
  a0 += 4 * s, a1 += 4 * s, cur += 4 * cs;
  acc = _mm_add_epi32(acc, sad8_8_row(a0, a1, 0, cur));
  acc = _mm_add_epi32(acc, sad8_8_row(a0, a1, s, cur + cs));
  acc = _mm_add_epi32(acc, sad8_8_row(a0, a1, 2 * s, cur + 2 * cs));
  acc = _mm_add_epi32(acc, sad8_8_row(a0, a1, s3, cur + cs3));
  return {_mm_cvtsi128_si32(acc), _mm_extract_epi32(acc, 2)};
}

// Two side-by-side 8x8 blocks at one motion: two 16-sample rows to a
// register, each psadbw half summing one block's part of a row.
__attribute__((target("avx2"))) avce_sad_pair avg8_twin(const uint8_t* a, const uint8_t* b,
                                                        int32_t stride, const uint8_t* cur,
                                                        int32_t cur_stride) {
  const __m256i acc = avg16_sums(a, stride, b, stride, cur, cur_stride, 2);
  return halves(acc);
}

// A macroblock's four 8x8 blocks at one motion: the 16x16 mean SAD's row
// pairs, the upper eight rows and the lower eight summed apart, each
// psadbw half one block's part of a row.
__attribute__((target("avx2"))) avce_sad_quad avg8_quad(const uint8_t* a, const uint8_t* b,
                                                        int32_t stride, const uint8_t* cur,
                                                        int32_t cur_stride) {
  const ptrdiff_t below = ptrdiff_t(8) * stride;
  const __m256i top = avg16_sums(a, stride, b, stride, cur, cur_stride, 2);
  const __m256i bottom = avg16_sums(a + below, stride, b + below, stride,
                                    cur + ptrdiff_t(8) * cur_stride, cur_stride, 2);
  const avce_sad_pair t = halves(top), u = halves(bottom);
  return {t.left, t.right, u.left, u.right};
}

// The same for plain SADs (a half-sample position, whose pair of blocks is
// one block twice).
__attribute__((target("avx2"))) avce_sad_pair sad8_twin(const uint8_t* a, int32_t stride,
                                                        const uint8_t* cur, int32_t cur_stride) {
  const __m256i acc = sad16_sums(a, stride, cur, cur_stride, 2);
  return halves(acc);
}
__attribute__((target("avx2"))) avce_sad_quad sad8_quad(const uint8_t* a, int32_t stride,
                                                        const uint8_t* cur, int32_t cur_stride) {
  const __m256i top = sad16_sums(a, stride, cur, cur_stride, 2);
  const __m256i bottom =
      sad16_sums(a + ptrdiff_t(8) * stride, stride, cur + ptrdiff_t(8) * cur_stride, cur_stride, 2);
  const avce_sad_pair t = halves(top), u = halves(bottom);
  return {t.left, t.right, u.left, u.right};
}

// Two macroblocks side by side at one half-sample motion: a 32-sample row
// of both to a register, each 128-bit lane one macroblock's part of it;
// four rows a step from one base and three times the stride, as the 16x16
// SAD forms its row addresses, in two sums so that the additions do not
// wait on each other.
__attribute__((target("avx2"), always_inline)) inline __m256i sad32_row(const uint8_t* a,
                                                                       const uint8_t* cur) {
  return _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur)));
}
__attribute__((target("avx2"))) avce_sad_pair sad16_twin(const uint8_t* a, int32_t stride,
                                                         const uint8_t* cur, int32_t cur_stride) {
  const ptrdiff_t as = stride, cs = cur_stride, as3 = 3 * as, cs3 = 3 * cs;
  __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int r = 0; r < 16; r += 4, a += 4 * as, cur += 4 * cs) {
    even = _mm256_add_epi32(even, _mm256_add_epi32(sad32_row(a, cur),
                                                   sad32_row(a + 2 * as, cur + 2 * cs)));
    odd = _mm256_add_epi32(odd, _mm256_add_epi32(sad32_row(a + as, cur + cs),
                                                 sad32_row(a + as3, cur + cs3)));
  }
  const __m256i acc = _mm256_add_epi32(even, odd);
  const __m128i lo = _mm256_castsi256_si128(acc), hi = _mm256_extracti128_si256(acc, 1);
  const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
  return {_mm_cvtsi128_si32(sums), _mm_extract_epi32(sums, 2)};
}

// The same against the means of a and b.
__attribute__((target("avx2"), always_inline)) inline __m256i avg32_row(const uint8_t* a,
                                                                       const uint8_t* b,
                                                                       const uint8_t* cur) {
  return _mm256_sad_epu8(_mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b))),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur)));
}
__attribute__((target("avx2"))) avce_sad_pair avg16_twin(const uint8_t* a, const uint8_t* b,
                                                         int32_t stride, const uint8_t* cur,
                                                         int32_t cur_stride) {
  const ptrdiff_t s = stride, cs = cur_stride, s3 = 3 * s, cs3 = 3 * cs;
  __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int r = 0; r < 16; r += 4, a += 4 * s, b += 4 * s, cur += 4 * cs) {
    even = _mm256_add_epi32(even, _mm256_add_epi32(avg32_row(a, b, cur),
                                                   avg32_row(a + 2 * s, b + 2 * s, cur + 2 * cs)));
    odd = _mm256_add_epi32(
        odd, _mm256_add_epi32(avg32_row(a + s, b + s, cur + cs), avg32_row(a + s3, b + s3, cur + cs3)));
  }
  const __m256i acc = _mm256_add_epi32(even, odd);
  const __m128i lo = _mm256_castsi256_si128(acc), hi = _mm256_extracti128_si256(acc, 1);
  const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
  return {_mm_cvtsi128_si32(sums), _mm_extract_epi32(sums, 2)};
}

// The 16x16 block's rows two to a register, held for many matches.
struct Held16 {
  __m256i c[8];
  template <int... I>
  __attribute__((target("avx2"))) void load(const uint8_t* cur, int32_t cs,
                                            std::integer_sequence<int, I...>) {
    ((c[I] = load16x2(cur + ptrdiff_t(2 * I) * cs, cs)), ...);
  }
  template <int... I>
  __attribute__((target("avx2"))) int32_t sad(const uint8_t* a, int32_t as,
                                              std::integer_sequence<int, I...>) const {
    __m256i acc = _mm256_setzero_si256();
    ((acc = _mm256_add_epi32(acc, _mm256_sad_epu8(load16x2(a + ptrdiff_t(2 * I) * as, as), c[I]))),
     ...);
    return total(acc);
  }
  template <int... I>
  __attribute__((target("avx2"))) int32_t mean(const uint8_t* a, int32_t as, const uint8_t* b,
                                               int32_t bs, std::integer_sequence<int, I...>) const {
    __m256i acc = _mm256_setzero_si256();
    ((acc = _mm256_add_epi32(
          acc, _mm256_sad_epu8(_mm256_avg_epu8(load16x2(a + ptrdiff_t(2 * I) * as, as),
                                               load16x2(b + ptrdiff_t(2 * I) * bs, bs)),
                               c[I]))),
     ...);
    return total(acc);
  }
  __attribute__((target("avx2"))) Held16(const uint8_t* cur, int32_t cs) {
    load(cur, cs, std::make_integer_sequence<int, 8>());
  }
  __attribute__((target("avx2"))) int32_t block(const uint8_t* a, int32_t as) const {
    return sad(a, as, std::make_integer_sequence<int, 8>());
  }
  __attribute__((target("avx2"))) int32_t avg(const uint8_t* a, int32_t as, const uint8_t* b,
                                              int32_t bs) const {
    return mean(a, as, b, bs, std::make_integer_sequence<int, 8>());
  }
};

struct Avx2Sad {
  template <int N>
  static int32_t block(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs) {
    if constexpr (N == 16) return sad16(a, as, b, bs);
    return avce_sse2::Sse2Sad::block<N>(a, as, b, bs);
  }
  template <int N>
  static int32_t avg(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, const uint8_t* cur,
                     int32_t cs) {
    if constexpr (N == 16) return avg16(a, as, b, bs, cur, cs);
    return avce_sse2::Sse2Sad::avg<N>(a, as, b, bs, cur, cs);
  }
  template <int N>
  using Held = std::conditional_t<N == 16, Held16, avce_sse2::Sse2Sad::Held<N>>;
};

// Window searches eight positions of a row at a time. mpsadbw sums the
// differences of four current samples at eight neighbouring positions,
// minpos finds the least of eight sums and the first position holding it,
// so each group keeps the window's order: the first least position wins.
// A row's last group ends at the window's right edge and so may repeat
// positions of the group before it; a repeated position costs no less than
// the best already held and never replaces it, and a new one that does is
// the first of its cost in the group. Windows narrower than eight
// positions go position by position. Every load reads only samples that
// some block of the window covers, so nothing past the window's last block
// is touched. Sums stay below 65,536 (an 8x8 block at most 16,320).

// Samples p[0 .. 10] of a row (the 4-sample blocks at eight positions).
__attribute__((target("avx2"))) inline __m128i span11(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p + 8, 2);
  const __m128i v = _mm_insert_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), w, 4);
  return _mm_insert_epi8(v, p[10], 10);
}

// Samples p[0 .. 14] of a row (the 8-sample blocks at eight positions).
__attribute__((target("avx2"))) inline __m128i span15(const uint8_t* p) {
  const __m128i hi = _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 7)), 8);
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), hi);
}

// The SADs of the 2x2 block at positions p .. p + 7.
struct Costs2 {
  __m128i c[2];
  static constexpr int32_t kWideReach = 0;  // never reads more than it needs
  __attribute__((target("avx2"))) Costs2(const uint8_t* cur, int32_t cs) {
#pragma GCC unroll 2
    for (int r = 0; r < 2; ++r) {
      uint16_t v;
      std::memcpy(&v, cur + ptrdiff_t(r) * cs, 2);
      c[r] = _mm_set1_epi16(int16_t(v));
    }
  }
  template <bool Wide>
  __attribute__((target("avx2"))) __m128i at(const uint8_t* p, int32_t ps) const {
    const __m128i one = _mm_set1_epi8(1);
    __m128i s = _mm_setzero_si128();
#pragma GCC unroll 2
    for (int r = 0; r < 2; ++r, p += ps) {
      // Each position's pair of samples side by side, as the block row.
      const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)));
      const __m128i d = _mm_sub_epi8(_mm_max_epu8(v, c[r]), _mm_min_epu8(v, c[r]));
      s = _mm_add_epi16(s, _mm_maddubs_epi16(d, one));
    }
    return s;
  }
};

// The SADs of the 4x4 block at positions p .. p + 7; a whole 16-sample
// load where the block four positions on still covers its end.
struct Costs4 {
  __m128i c;
  static constexpr int32_t kWideReach = 12;
  __attribute__((target("avx2"))) Costs4(const uint8_t* cur, int32_t cs)
      : c(avce_sse2::load4x4(cur, cs)) {}
  template <class Row>
  __attribute__((target("avx2"))) __m128i sum(const Row& row, const uint8_t* p, int32_t ps) const {
    return sum4(row(p), row(p + ps), row(p + 2 * ptrdiff_t(ps)), row(p + 3 * ptrdiff_t(ps)));
  }
  // The same from the four reference rows already loaded.
  __attribute__((target("avx2"))) __m128i sum4(__m128i r0, __m128i r1, __m128i r2,
                                               __m128i r3) const {
    __m128i s = _mm_mpsadbw_epu8(r0, c, 0);
    s = _mm_add_epi16(s, _mm_mpsadbw_epu8(r1, c, 1));
    s = _mm_add_epi16(s, _mm_mpsadbw_epu8(r2, c, 2));
    return _mm_add_epi16(s, _mm_mpsadbw_epu8(r3, c, 3));
  }
  template <bool Wide>
  __attribute__((target("avx2"))) __m128i at(const uint8_t* p, int32_t ps) const;
};

// Samples p[0 .. 9] of a row (8-sample blocks at three positions; the
// other lanes' sums are not used).
__attribute__((target("avx2"))) inline __m128i span10(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p + 8, 2);
  return _mm_insert_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), w, 4);
}

// Row loads by how far they may read.
struct Whole16 {
  __attribute__((target("avx2"))) __m128i operator()(const uint8_t* p) const {
    return avce_sse2::load16(p);
  }
};
struct Span15 {
  __attribute__((target("avx2"))) __m128i operator()(const uint8_t* p) const { return span15(p); }
};
struct Span11 {
  __attribute__((target("avx2"))) __m128i operator()(const uint8_t* p) const { return span11(p); }
};
struct Span10 {
  __attribute__((target("avx2"))) __m128i operator()(const uint8_t* p) const { return span10(p); }
};
// Samples p[0 .. n - 1], n from 4 to 16: two loads that end at p[n - 1],
// put in place by a shuffle worked out once.
struct SpanN {
  __m128i order;
  int32_t n;
  __attribute__((target("avx2"))) explicit SpanN(int32_t count) : n(count) {
    const int32_t half = n <= 8 ? 4 : 8;
    const __m128i i = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i upper = _mm_cmpgt_epi8(i, _mm_set1_epi8(int8_t(half - 1)));
    order = _mm_blendv_epi8(i, _mm_add_epi8(i, _mm_set1_epi8(int8_t(2 * half - n))), upper);
  }
  __attribute__((target("avx2"))) __m128i operator()(const uint8_t* p) const {
    if (n <= 8)
      return _mm_shuffle_epi8(
          _mm_unpacklo_epi32(avce_sse2::load32(p), avce_sse2::load32(p + n - 4)), order);
    return _mm_shuffle_epi8(
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8))),
        order);
  }
};

template <bool Wide>
__attribute__((target("avx2"))) __m128i Costs4::at(const uint8_t* p, int32_t ps) const {
  if constexpr (Wide) return sum(Whole16(), p, ps);
  return sum(Span11(), p, ps);
}

// The SADs of the 8x8 block at positions p .. p + 7, two current rows to a
// register: a row's left half against the row from p, its right half
// against the row from p + 4.
// The loops over rows here and in the other cost groups are written out
// (unroll): left as loops, the held rows live on the stack and each match
// reads them back.
struct Costs8 {
  __m128i c[4];
  static constexpr int32_t kWideReach = 8;
  __attribute__((target("avx2"))) Costs8(const uint8_t* cur, int32_t cs) {
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) c[r] = avce_sse2::load8x2(cur + ptrdiff_t(2 * r) * cs, cs);
  }
  template <class Row>
  __attribute__((target("avx2"))) __m128i sum(const Row& row, const uint8_t* p, int32_t ps) const {
    __m128i s = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r, p += 2 * ptrdiff_t(ps)) {
      const __m128i a = row(p), b = row(p + ps);
      s = _mm_add_epi16(s, _mm_mpsadbw_epu8(a, c[r], 0));
      s = _mm_add_epi16(s, _mm_mpsadbw_epu8(a, c[r], 5));
      s = _mm_add_epi16(s, _mm_mpsadbw_epu8(b, c[r], 2));
      s = _mm_add_epi16(s, _mm_mpsadbw_epu8(b, c[r], 7));
    }
    return s;
  }
  template <bool Wide>
  __attribute__((target("avx2"))) __m128i at(const uint8_t* p, int32_t ps) const {
    if constexpr (Wide) return sum(Whole16(), p, ps);
    return sum(Span15(), p, ps);
  }
  // Positions p .. p + 2 in the first three lanes.
  __attribute__((target("avx2"))) __m128i three(const uint8_t* p, int32_t ps) const {
    return sum(Span10(), p, ps);
  }
};

// The 3x3 window from (x, y), a row of three positions at a time; the
// unused lanes are set above any block's SAD (at most 65,280) so that
// minpos never picks them.
template <class Costs>
__attribute__((target("avx2"))) avce_match nine(const uint8_t* ref, int32_t ref_stride, int32_t x,
                                                int32_t y, const uint8_t* cur, int32_t cur_stride) {
  const Costs costs(cur, cur_stride);
  const __m128i unused = _mm_set_epi16(-1, -1, -1, -1, -1, 0, 0, 0);
  avce_match best{int16_t(x), int16_t(y), avce_no_match};
#pragma GCC unroll 3
  for (int32_t r = 0; r < 3; ++r) {
    const __m128i s =
        _mm_or_si128(unused, costs.three(ref + ptrdiff_t(y + r) * ref_stride + x, ref_stride));
    const int32_t m = _mm_cvtsi128_si32(_mm_minpos_epu16(s));
    if ((m & 0xffff) < best.cost) best = {int16_t(x + (m >> 16 & 7)), int16_t(y + r), m & 0xffff};
  }
  return best;
}

template <int N, class Costs>
__attribute__((target("avx2"))) avce_match search8(const uint8_t* ref, int32_t ref_stride,
                                                   int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                                   const uint8_t* cur, int32_t cur_stride) {
  avce_match best{int16_t(x0), int16_t(y0), avce_no_match};
  if (x1 - x0 < 7) {
    // Positions one by one where a window is too narrow to gain.
    if (N == 2 || x1 - x0 < (N == 8 ? 2 : 1) || y1 < y0)
      return avce_match_members<avce_sse2::Sse2Sad>::search<N>(ref, ref_stride, x0, y0, x1, y1, cur,
                                                               cur_stride);
    if constexpr (N != 2) {
      // A narrow window: its rows read exactly, the lanes past its right
      // edge set above any block's SAD.
      const Costs costs(cur, cur_stride);
      const SpanN row(x1 - x0 + N);
      const __m128i unused = _mm_cmpgt_epi16(_mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8),
                                             _mm_set1_epi16(int16_t(x1 - x0 + 1)));
      if constexpr (N == 4) {
        // These windows are mostly a few positions wide and many rows
        // tall: each reference row is read once and kept for the four
        // window rows whose blocks cover it.
        const uint8_t* p = ref + ptrdiff_t(y0) * ref_stride + x0;
        __m128i r0 = row(p), r1 = row(p + ref_stride), r2 = row(p + 2 * ptrdiff_t(ref_stride));
        p += 3 * ptrdiff_t(ref_stride);
        int32_t y = y0;
        if (x1 - x0 < 4) {
          // At most four positions a row: two window rows a step, the upper
          // one's sums in the low lane and the lower one's in the high lane,
          // their first four lanes side by side for one minpos, whose first
          // least lane is the first least position in raster order.
          const __m256i c2 = _mm256_broadcastsi128_si256(costs.c);
          const __m128i unused2 = _mm_unpacklo_epi64(unused, unused);
          __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(r0), r1, 1);
          __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(r1), r2, 1);
          for (; y < y1; y += 2, p += 2 * ptrdiff_t(ref_stride)) {
            const __m128i r3 = row(p), r4 = row(p + ref_stride);
            const __m256i c = _mm256_inserti128_si256(_mm256_castsi128_si256(r2), r3, 1);
            const __m256i d = _mm256_inserti128_si256(_mm256_castsi128_si256(r3), r4, 1);
            __m256i s = _mm256_mpsadbw_epu8(a, c2, 0);
            s = _mm256_add_epi16(s, _mm256_mpsadbw_epu8(b, c2, 9));
            s = _mm256_add_epi16(s, _mm256_mpsadbw_epu8(c, c2, 18));
            s = _mm256_add_epi16(s, _mm256_mpsadbw_epu8(d, c2, 27));
            const __m128i two =
                _mm_or_si128(unused2, _mm256_castsi256_si128(_mm256_permute4x64_epi64(s, 0x08)));
            const int32_t m = _mm_cvtsi128_si32(_mm_minpos_epu16(two));
            if ((m & 0xffff) < best.cost)
              best = {int16_t(x0 + (m >> 16 & 3)), int16_t(y + (m >> 18 & 1)), m & 0xffff};
            a = c, b = d, r2 = r4;
          }
          r0 = _mm256_castsi256_si128(a), r1 = _mm256_castsi256_si128(b);
        }
        for (; y <= y1; ++y, p += ref_stride) {
          const __m128i r3 = row(p);
          const __m128i s = _mm_or_si128(unused, costs.sum4(r0, r1, r2, r3));
          const int32_t m = _mm_cvtsi128_si32(_mm_minpos_epu16(s));
          if ((m & 0xffff) < best.cost)
            best = {int16_t(x0 + (m >> 16 & 7)), int16_t(y), m & 0xffff};
          r0 = r1, r1 = r2, r2 = r3;
        }
        return best;
      }
      for (int32_t y = y0; y <= y1; ++y) {
        const __m128i s =
            _mm_or_si128(unused, costs.sum(row, ref + ptrdiff_t(y) * ref_stride + x0, ref_stride));
        const int32_t m = _mm_cvtsi128_si32(_mm_minpos_epu16(s));
        if ((m & 0xffff) < best.cost) best = {int16_t(x0 + (m >> 16 & 7)), int16_t(y), m & 0xffff};
      }
    }
    return best;
  }
  const Costs costs(cur, cur_stride);
  if constexpr (N == 4) {
    if (x1 - x0 >= 15) {
      // Windows of sixteen positions a row or more: sixteen a step, the
      // first eight in the low lane and the next eight in the high lane,
      // each eight then taken as a group of its own, the low one first. The
      // high lane's samples are loaded whole where the block four positions
      // past the step still covers their end, else as the sixteen ending at
      // the step's last block moved down by five.
      const __m256i c2 = _mm256_broadcastsi128_si256(costs.c);
      for (int32_t y = y0; y <= y1; ++y) {
        const uint8_t* row = ref + ptrdiff_t(y) * ref_stride;
        for (int32_t gx = x0;; gx += 16) {
          const int32_t g = std::min(gx, x1 - 15);
          const uint8_t* p = row + g;
          const ptrdiff_t ps = ref_stride;
          const bool whole = g + 20 <= x1;
          auto load = [whole](const uint8_t* q) __attribute__((target("avx2"), always_inline)) {
            const __m128i high =
                whole ? avce_sse2::load16(q + 8) : _mm_srli_si128(avce_sse2::load16(q + 3), 5);
            return _mm256_inserti128_si256(_mm256_castsi128_si256(avce_sse2::load16(q)), high, 1);
          };
          __m256i sum = _mm256_mpsadbw_epu8(load(p), c2, 0);
          sum = _mm256_add_epi16(sum, _mm256_mpsadbw_epu8(load(p + ps), c2, 9));
          sum = _mm256_add_epi16(sum, _mm256_mpsadbw_epu8(load(p + 2 * ps), c2, 18));
          sum = _mm256_add_epi16(sum, _mm256_mpsadbw_epu8(load(p + 3 * ps), c2, 27));
          const int32_t lo = _mm_cvtsi128_si32(_mm_minpos_epu16(_mm256_castsi256_si128(sum)));
          const int32_t hi = _mm_cvtsi128_si32(_mm_minpos_epu16(_mm256_extracti128_si256(sum, 1)));
          if ((lo & 0xffff) < best.cost)
            best = {int16_t(g + (lo >> 16 & 7)), int16_t(y), lo & 0xffff};
          if ((hi & 0xffff) < best.cost)
            best = {int16_t(g + 8 + (hi >> 16 & 7)), int16_t(y), hi & 0xffff};
          if (g == x1 - 15) break;
        }
      }
      return best;
    }
  }
  for (int32_t y = y0; y <= y1; ++y) {
    const uint8_t* row = ref + ptrdiff_t(y) * ref_stride;
    for (int32_t gx = x0;; gx += 8) {
      const int32_t g = std::min(gx, x1 - 7);
      const __m128i s = Costs::kWideReach && g + Costs::kWideReach <= x1
                            ? costs.template at<true>(row + g, ref_stride)
                            : costs.template at<false>(row + g, ref_stride);
      const int32_t m = _mm_cvtsi128_si32(_mm_minpos_epu16(s));
      if ((m & 0xffff) < best.cost) best = {int16_t(g + (m >> 16 & 7)), int16_t(y), m & 0xffff};
      if (g == x1 - 7) break;
    }
  }
  return best;
}

// The 8x8 sub-sample window searches keep the SSE2 sums, compiled here with
// the VEX forms: three-operand instructions need no register copies.
template <bool Quarter>
__attribute__((target("avx2"), flatten)) avce_match subpel_search8(const avce_subpel_planes* p,
                                                                   int32_t x0, int32_t y0,
                                                                   int32_t x1, int32_t y1,
                                                                   const uint8_t* cur,
                                                                   int32_t cur_stride) {
  return avce_match_members<Avx2Sad>::subpel_search<8, Quarter>(p, x0, y0, x1, y1, cur, cur_stride);
}

// The refines of the eight neighbours of a centre (x + 1, y + 1), written
// out in raster order. Half-sample neighbours are each one phase-plane
// block. Around a half-sample centre (the quarter-sample refine as the
// searches call it, after the half-sample one) every quarter-sample
// neighbour is the mean of two of the 3 x 3 half-sample blocks around the
// centre, worked out once: the straight neighbours pair the centre with
// the half-sample block on their side, the diagonal ones pair the corners
// of their quadrant along the diagonal their phase selects (the same pairs
// the tables give). Other centres go position by position. The refines
// of part of the window (Part) skip the positions whose bits are clear in
// `visit`, reading none of their samples.
template <int N, bool Quarter, bool Part>
__attribute__((target("avx2"), flatten)) avce_match refine_of(const avce_subpel_planes* p,
                                                              int32_t x, int32_t y,
                                                              const uint8_t* cur,
                                                              int32_t cur_stride,
                                                              int32_t centre_cost, uint32_t visit) {
  using M = avce_match_members<Avx2Sad>;
  const int32_t cx = x + 1, cy = y + 1;
  if (Quarter && ((cx | cy) & 1)) {
    if constexpr (Part)
      return M::refine_part<N, Quarter>(p, x, y, cur, cur_stride, centre_cost, visit);
    return M::refine<N, Quarter>(p, x, y, cur, cur_stride, centre_cost);
  }
  const typename Avx2Sad::template Held<N> held(cur, cur_stride);
  const int32_t st = p->stride;
  avce_match best{int16_t(x), int16_t(y), avce_no_match};
  auto keep = [&](int dx, int dy, auto cost) {
    if (Part && !(visit >> (3 * dy + dx + 4) & 1)) return;
    const int32_t c = cost();
    if (c < best.cost) best = {int16_t(cx + dx), int16_t(cy + dy), c};
  };
  // The nine positions in raster order, the centre's cost given; the order
  // is the tie rule (the first of equal costs is kept).
  auto visit9 = [&](auto cost) {
#pragma GCC unroll 3
    for (int dy = -1; dy <= 1; ++dy)
#pragma GCC unroll 3
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0)
          keep(0, 0, [centre_cost] { return centre_cost; });
        else
          keep(dx, dy, [&] { return cost(dx, dy); });
      }
  };
  if constexpr (!Quarter) {
    auto cost = [&](int dx, int dy) {
      return held.block(avce_subpel::half_sample(p, cx + dx, cy + dy), st);
    };
    visit9(cost);
  } else {
    const int32_t hx = cx >> 1, hy = cy >> 1;
    const uint8_t* g[3][3];  // [row + 1][column + 1]
#pragma GCC unroll 3
    for (int j = -1; j <= 1; ++j)
#pragma GCC unroll 3
      for (int i = -1; i <= 1; ++i) g[j + 1][i + 1] = avce_subpel::half_sample(p, hx + i, hy + j);
    // A diagonal neighbour's phase is 1 or 3 in each direction; equal
    // phases take the rising diagonal of its quadrant.
    const bool ex = (cx & 2) != 0, ey = (cy & 2) != 0;
    auto diagonal = [&](int dx, int dy) {
      const bool rising = (ex == (dx < 0)) == (ey == (dy < 0));
      const int lo_x = dx < 0 ? 0 : 1, hi_x = dx < 0 ? 1 : 2;  // the quadrant's columns
      const int lo_y = dy < 0 ? 0 : 1, hi_y = dy < 0 ? 1 : 2;  // and rows
      const uint8_t* a = rising ? g[lo_y][hi_x] : g[lo_y][lo_x];
      const uint8_t* b = rising ? g[hi_y][lo_x] : g[hi_y][hi_x];
      return held.avg(a, st, b, st);
    };
    auto straight = [&](int i, int j) { return held.avg(g[1][1], st, g[j + 1][i + 1], st); };
    visit9(
        [&](int dx, int dy) { return dx != 0 && dy != 0 ? diagonal(dx, dy) : straight(dx, dy); });
  }
  return best;
}

template <int N, bool Quarter>
__attribute__((target("avx2"), flatten)) avce_match refine9(const avce_subpel_planes* p, int32_t x,
                                                            int32_t y, const uint8_t* cur,
                                                            int32_t cur_stride,
                                                            int32_t centre_cost) {
  return refine_of<N, Quarter, false>(p, x, y, cur, cur_stride, centre_cost, 0x1ff);
}
template <int N, bool Quarter>
__attribute__((target("avx2"), flatten)) avce_match refine_part(
    const avce_subpel_planes* p, int32_t x, int32_t y, const uint8_t* cur, int32_t cur_stride,
    int32_t centre_cost, uint32_t visit) {
  return refine_of<N, Quarter, true>(p, x, y, cur, cur_stride, centre_cost, visit);
}

}  // namespace

void avce_match_kernels_avx2(avce_match_kernels* k) {
  using M = avce_match_members<Avx2Sad>;
  k->sad_16x16 = M::sad_16x16;
  k->sad_16x16_at = M::sad_at<16>;
  k->sad_search_2x2 = search8<2, Costs2>;
  k->sad_search_4x4 = search8<4, Costs4>;
  k->sad_search_8x8 = search8<8, Costs8>;
  k->sad_search_16x16 = M::search<16>;
  k->sad_search9_8x8 = nine<Costs8>;
  k->sad_search9_16x16 = M::search9<16>;
  k->sad_avg_8x8 = avg8;
  k->sad_avg_8x8_pair = avg8_pair;
  k->sad_avg_8x8_twin = avg8_twin;
  k->sad_avg_8x8_stacked = avg8_stacked;
  k->sad_8x8_stacked = sad8_stacked;
  k->sad_8x8_twin = sad8_twin;
  k->sad_16x16_twin = sad16_twin;
  k->sad_avg_16x16_twin = avg16_twin;
  k->sad_8x8_pair = sad8_pair;
  k->sad_8x8_quad = sad8_quad;
  k->sad_avg_8x8_quad = avg8_quad;
  k->sad_avg_16x16 = avg16;
  k->sad_qpel_16x16 = M::sad_qpel<16>;
  k->sad_hpel_search_16x16 = M::subpel_search<16, false>;
  k->sad_qpel_search_16x16 = M::subpel_search<16, true>;
  k->sad_hpel_refine_8x8 = refine9<8, false>;
  k->sad_hpel_refine_16x16 = refine9<16, false>;
  k->sad_qpel_refine_8x8 = refine9<8, true>;
  k->sad_qpel_refine_16x16 = refine9<16, true>;
  k->sad_hpel_refine_part_8x8 = refine_part<8, false>;
  k->sad_hpel_refine_part_16x16 = refine_part<16, false>;
  k->sad_qpel_refine_part_8x8 = refine_part<8, true>;
  k->sad_qpel_refine_part_16x16 = refine_part<16, true>;
  k->sad_hpel_search_8x8 = subpel_search8<false>;
  k->sad_qpel_search_8x8 = subpel_search8<true>;
}
