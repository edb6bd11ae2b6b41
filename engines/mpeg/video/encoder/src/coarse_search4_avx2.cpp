// Block search on decimated pictures, members for 4x4 blocks (the
// quarter-size stages): one multiple-SAD instruction per block row gives
// that row's SADs at eight positions side by side, so a window row goes
// eight columns at a time where the SSE2 member packs and sums each
// position on its own. Positions off the window's grid (steps of 2 or 4)
// and past its last column are masked off; the least SAD of the eight
// columns and the first column holding it come from one minpos, and the
// groups are compared in raster order (strictly smaller wins), which keeps
// the plain loop's first position among equal errors.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "mve_members.h"

namespace {

__attribute__((target("avx2"))) inline __m128i load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// The samples [p, p + len) of a reference row (len 4 to 16) in the low
// bytes, read without touching
// anything past them: the plain member reads no further than the last
// column's block. Rows are read to x1 + 3, which is the plain member's
// last read when x1 lies on the step grid, as every caller passes it (the
// stepped windows' ends are on their grid).
__attribute__((target("avx2"))) inline __m128i row_part(const uint8_t* p, int len, __m128i shift) {
  if (len >= 8) {
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + len - 8));
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_srl_epi64(tail, shift));
  }
  return _mm_unpacklo_epi32(load4(p), _mm_srl_epi64(load4(p + len - 4), shift));
}

// A group of eight columns past which the window ends within the
// sixteen samples a whole load takes: the samples its columns read, the
// shift that puts them together and the columns it masks off.
struct Tail {
  int len;
  __m128i shift, mask;
};

template <int SX, int SY>
__attribute__((target("avx2"))) uint64_t search4x4(const uint8_t* ref, const uint8_t* cur, int x0,
                                                   int y0, int x1, int y1, int pitch) {
  static_assert(8 % SX == 0);
  const ptrdiff_t ps = pitch;
  const __m128i c0 = load4(cur), c1 = load4(cur + ps), c2 = load4(cur + 2 * ps),
                c3 = load4(cur + 3 * ps);
  // Columns of a group that are not on the grid: the grid starts at x0 and
  // each group eight columns on, so the same columns in every group.
  const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i off_grid =
      SX == 1 ? _mm_setzero_si128()
              : _mm_cmpgt_epi16(_mm_and_si128(lane, _mm_set1_epi16(SX - 1)), _mm_setzero_si128());
  int best = 65536;
  uint32_t bx = 0, by = 0;
  const int cols = x1 - x0 + 1;
  if (cols <= 12) {
    // A window of at most twelve columns: a row's samples (at most 15) in
    // one register, its columns 0 to 7 by one multiple SAD and 4 to 11 by
    // another from four samples on. The second's columns 4 to 7 come after
    // the first's, so they are never below the best so far.
    const int len = cols + 3;
    const __m128i shift = _mm_cvtsi32_si128(8 * ((len >= 8 ? 16 : 8) - len));
    const __m128i mask0 =
        _mm_or_si128(off_grid, _mm_cmpgt_epi16(lane, _mm_set1_epi16(int16_t(cols - 1))));
    const __m128i mask4 =
        _mm_or_si128(off_grid, _mm_cmpgt_epi16(lane, _mm_set1_epi16(int16_t(cols - 5))));
    for (int y = y0; y <= y1; y += SY) {
      const uint8_t* p = ref + (y - y0) * ps;
      const __m128i r0 = row_part(p, len, shift), r1 = row_part(p + ps, len, shift),
                    r2 = row_part(p + 2 * ps, len, shift), r3 = row_part(p + 3 * ps, len, shift);
      const __m128i s0 =
          _mm_add_epi16(_mm_add_epi16(_mm_mpsadbw_epu8(r0, c0, 0), _mm_mpsadbw_epu8(r1, c1, 0)),
                        _mm_add_epi16(_mm_mpsadbw_epu8(r2, c2, 0), _mm_mpsadbw_epu8(r3, c3, 0)));
      const int m0 = _mm_cvtsi128_si32(_mm_minpos_epu16(_mm_or_si128(s0, mask0)));
      if ((m0 & 0xffff) < best)
        best = m0 & 0xffff, bx = uint32_t(x0 + (m0 >> 16)), by = uint32_t(y);
      if (cols <= 8) continue;
      const __m128i s4 =
          _mm_add_epi16(_mm_add_epi16(_mm_mpsadbw_epu8(r0, c0, 4), _mm_mpsadbw_epu8(r1, c1, 4)),
                        _mm_add_epi16(_mm_mpsadbw_epu8(r2, c2, 4), _mm_mpsadbw_epu8(r3, c3, 4)));
      const int m4 = _mm_cvtsi128_si32(_mm_minpos_epu16(_mm_or_si128(s4, mask4)));
      if ((m4 & 0xffff) < best)
        best = m4 & 0xffff, bx = uint32_t(x0 + 4 + (m4 >> 16)), by = uint32_t(y);
    }
    return uint64_t(bx) | (uint64_t(by) << 32);
  }
  // Groups whose loads stay inside the samples the window's columns read
  // (up to x1 + 3) are taken whole; the last one or two are put together.
  const int groups = (x1 - x0) / 8 + 1;
  int whole = 0;
  while (whole < groups && x1 + 4 - (x0 + 8 * whole) >= 16) ++whole;
  Tail tails[2];
  const int ntails = groups - whole;
  for (int t = 0; t < ntails; ++t) {
    const int gx = x0 + 8 * (whole + t);
    const int cols = x1 - gx + 1 < 8 ? x1 - gx + 1 : 8;
    const int len = cols + 3;
    tails[t].len = len;
    tails[t].shift = _mm_cvtsi32_si128(8 * ((len >= 8 ? 16 : 8) - len));
    tails[t].mask =
        _mm_or_si128(off_grid, _mm_cmpgt_epi16(lane, _mm_set1_epi16(int16_t(cols - 1))));
  }
  auto compare = [&](__m128i r0, __m128i r1, __m128i r2, __m128i r3, __m128i mask, int gx, int y)
      __attribute__((target("avx2"))) {
    const __m128i s =
        _mm_add_epi16(_mm_add_epi16(_mm_mpsadbw_epu8(r0, c0, 0), _mm_mpsadbw_epu8(r1, c1, 0)),
                      _mm_add_epi16(_mm_mpsadbw_epu8(r2, c2, 0), _mm_mpsadbw_epu8(r3, c3, 0)));
    const int m = _mm_cvtsi128_si32(_mm_minpos_epu16(_mm_or_si128(s, mask)));
    if ((m & 0xffff) < best) best = m & 0xffff, bx = uint32_t(gx + (m >> 16)), by = uint32_t(y);
  };
  for (int y = y0; y <= y1; y += SY) {
    const uint8_t* p = ref + (y - y0) * ps;
    int g = 0;
    for (; g < whole; ++g, p += 8)
      compare(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + ps)),
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * ps)),
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * ps)), off_grid, x0 + 8 * g,
              y);
    for (int t = 0; t < ntails; ++t, p += 8) {
      const Tail& k = tails[t];
      compare(row_part(p, k.len, k.shift), row_part(p + ps, k.len, k.shift),
              row_part(p + 2 * ps, k.len, k.shift), row_part(p + 3 * ps, k.len, k.shift), k.mask,
              x0 + 8 * (whole + t), y);
    }
  }
  return uint64_t(bx) | (uint64_t(by) << 32);
}

}  // namespace

void mve_select_coarse_search4_avx2(mve_routines* t) {
  t->search_4x4 = search4x4<1, 1>;
  t->search_4x4_step2 = search4x4<2, 2>;
  t->search_4x4_step4 = search4x4<4, 4>;
}
