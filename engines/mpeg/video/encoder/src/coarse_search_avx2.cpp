// Block search on decimated pictures, AVX2 members for 8-wide blocks: a
// 32-sample load of a reference row against the current row in all four
// quarters gives the row's SAD at four positions eight columns apart.
// Windows of two to eight positions across (step 1) take a window row at a
// time by multiple SADs; other windows narrower than one run of 32 columns
// go to the SSE2 member.
#include <immintrin.h>

#include <cstddef>

#include "held_sums.h"
#include "mve_members.h"

namespace {

const mve_routines& sse2_members() {
  static const mve_routines t = [] {
    mve_routines r{};
    mve_select_coarse_search_sse2(&r);
    return r;
  }();
  return t;
}

// Each function that uses AVX2 says so itself (a target attribute): both
// compilers honour that, where clang ignores a target pragma.

// The SADs of the block rows [R0, R1) at q, q + sx, q + 2 sx and q + 3 sx
// added to the four sums (each 64-bit lane eight columns on). Row by row,
// so that each row of the current block is used four times while it is in
// hand.
struct Four {
  __m256i s0, s1, s2, s3;
};

template <int R0, int R1>
__attribute__((target("avx2"))) inline void four_rows(Four& f, const uint8_t* q, int sx,
                                                      ptrdiff_t pitch, const __m256i* c) {
  q += R0 * pitch;
#pragma GCC unroll 8
  for (int r = R0; r < R1; ++r, q += pitch) {
    f.s0 = _mm256_add_epi64(
        f.s0, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), c[r]));
    f.s1 = _mm256_add_epi64(
        f.s1, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + sx)), c[r]));
    f.s2 = _mm256_add_epi64(
        f.s2,
        _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2 * sx)), c[r]));
    f.s3 = _mm256_add_epi64(
        f.s3,
        _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 3 * sx)), c[r]));
  }
}

// The sixteen sums in 16-bit lanes 0 to 3 of the four 64-bit lanes.
__attribute__((target("avx2"))) inline __m256i packed(const Four& f) {
  return _mm256_or_si256(_mm256_or_si256(f.s0, _mm256_slli_epi64(f.s1, 16)),
                         _mm256_or_si256(_mm256_slli_epi64(f.s2, 32), _mm256_slli_epi64(f.s3, 48)));
}

// Whether any of the sums is below the best (each 64-bit lane holds one
// sum, its upper half zero, so the 32-bit least of them is the 64-bit one).
__attribute__((target("avx2"))) inline bool any_below(__m256i m, __m256i best) {
  return _mm256_movemask_epi8(_mm256_cmpgt_epi64(best, m)) != 0;
}

__attribute__((target("avx2"))) inline __m256i least(const Four& f) {
  return _mm256_min_epu32(_mm256_min_epu32(f.s0, f.s1), _mm256_min_epu32(f.s2, f.s3));
}

// The SAD of the H-row block at p (eight samples a row).
template <int H>
__attribute__((target("avx2"))) inline int sad8(const uint8_t* p, ptrdiff_t pitch,
                                                const __m256i* c) {
  __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int r = 0; r < H; ++r, p += pitch)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                          _mm256_castsi256_si128(c[r])));
  // Only the low half compares loaded samples (the upper half of the load
  // is zero).
  return _mm_cvtsi128_si32(acc);
}

// The best so far of a search8 window.
struct Best {
  int best;
  __m256i bestv;
  uint32_t bx, by;
};

// The run of 4 * G positions from position i of the window row at p (row
// y): see search8.
template <int H, int SX>
__attribute__((target("avx2"), always_inline)) inline void run_of(Best& b, const uint8_t* p, int i,
                                                                  int x0, int y, ptrdiff_t ps,
                                                                  const __m256i* c) {
  constexpr int G = 8 / SX;
  constexpr int Half = H / 2, Quarter = H / 4;
  // Four positions to a register: 16-bit lane 4 * L + k % 4 holds
  // position i + k + L * G (the SADs fit 16 bits). The halves of the run
  // are named values: an array of them went to the stack.
  const uint8_t* q = p + i * SX;
  const __m256i z = _mm256_setzero_si256();
  Four a{z, z, z, z}, e{z, z, z, z};
  if (G == 4 && Quarter > 1) {
    // Steps of two (one run in four registers): most runs are left after
    // their first row.
    four_rows<0, 1>(a, q, SX, ps, c);
    if (!any_below(least(a), b.bestv)) return;
    four_rows<1, Quarter>(a, q, SX, ps, c);
  } else {
    four_rows<0, Quarter>(a, q, SX, ps, c);
    if (G == 8) four_rows<0, Quarter>(e, q + 4 * SX, SX, ps, c);
  }
  if (!any_below(G == 8 ? _mm256_min_epu32(least(a), least(e)) : least(a), b.bestv)) return;
  four_rows<Quarter, Half>(a, q, SX, ps, c);
  if (G == 8) four_rows<Quarter, Half>(e, q + 4 * SX, SX, ps, c);
  const __m256i upper = G == 8 ? _mm256_min_epu32(least(a), least(e)) : least(a);
  if (!any_below(upper, b.bestv)) return;
  four_rows<Half, H>(a, q, SX, ps, c);
  if (G == 8) four_rows<Half, H>(e, q + 4 * SX, SX, ps, c);
  const __m256i v0 = packed(a);
  const __m256i v1 = G == 8 ? packed(e) : v0;
  const __m256i m = _mm256_min_epu16(v0, v1);
  const int low = _mm_cvtsi128_si32(_mm_minpos_epu16(
                      _mm_min_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1)))) &
                  0xffff;
  if (low >= b.best) return;
  // A new best in this run: its first position in raster order.
  alignas(32) uint16_t s[2][16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(s[0]), v0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(s[1]), v1);
  for (int j = 0; j < 4 * G; ++j) {
    const int k = j % G, lane = j / G;
    if (s[k / 4][4 * lane + k % 4] == low) {
      b.best = low, b.bx = uint32_t(x0 + (i + j) * SX), b.by = uint32_t(y);
      break;
    }
  }
  b.bestv = _mm256_set1_epi64x(b.best);
}

// Runs of 4 * G positions, 16 to a register, compared in raster order
// (strictly smaller wins): only a run whose least SAD is below the best so
// far is looked through, for the first position holding it. The last run
// of a row ends at its last position and overlaps the one before, which
// cannot change the result: a position compared again is never below the
// best so far.
//
// The window's middle position is measured first: the least SAD of the
// window is at most its SAD, so the best so far starts one above it (a
// position as good as the middle may still come first). A run whose upper
// rows alone reach the best so far cannot hold a new best and is left
// after them (its first row, its first quarter, its first half). Neither
// changes the position found.
template <int H, int SX, int SY>
__attribute__((target("avx2"))) uint64_t search8(const uint8_t* ref, const uint8_t* cur, int x0,
                                                 int y0, int x1, int y1, int pitch,
                                                 mve_search_coarse_fn narrow) {
  constexpr int G = 8 / SX;  // position i + G is eight columns on
  static_assert(G * SX == 8 && G % 4 == 0);
  const int n = x1 >= x0 ? (x1 - x0) / SX + 1 : 0;
  if (n < 4 * G || y1 < y0) return narrow(ref, cur, x0, y0, x1, y1, pitch);
  const ptrdiff_t ps = pitch;
  __m256i c[H];
  for (int r = 0; r < H; ++r) {
    long long row;
    __builtin_memcpy(&row, cur + r * ps, 8);
    c[r] = _mm256_set1_epi64x(row);
  }
  const int mx = x0 + (n - 1) / 2 * SX, my = y0 + (y1 - y0) / SY / 2 * SY;
  const int best = sad8<H>(ref + (my - y0) * ps + (mx - x0), ps, c) + 1;
  Best b{best, _mm256_set1_epi64x(best), uint32_t(mx), uint32_t(my)};
  // The runs of a row in order; the last, taken apart from the loop, ends
  // at the row's last position.
  const int last = n - 4 * G;
  if (last <= 4 * G) {
    // One or two runs a row (the range estimate's windows): no run loop.
    for (int y = y0; y <= y1; y += SY) {
      const uint8_t* p = ref + (y - y0) * ps;
      if (last > 0) run_of<H, SX>(b, p, 0, x0, y, ps, c);
      run_of<H, SX>(b, p, last, x0, y, ps, c);
    }
  } else {
    for (int y = y0; y <= y1; y += SY) {
      const uint8_t* p = ref + (y - y0) * ps;
      for (int i = 0; i < last; i += 4 * G) run_of<H, SX>(b, p, i, x0, y, ps, c);
      run_of<H, SX>(b, p, last, x0, y, ps, c);
    }
  }
  return uint64_t(b.bx) | (uint64_t(b.by) << 32);
}

// A window row's sums against the best so far: its least and the first
// position holding it, when below.
__attribute__((target("avx2"))) inline void least_of_row(__m128i s, __m128i beyond, int x0, int y,
                                                         int* best, uint32_t* bx, uint32_t* by) {
  const int m = _mm_cvtsi128_si32(_mm_minpos_epu16(_mm_or_si128(s, beyond)));
  if ((m & 0xffff) < *best) *best = m & 0xffff, *bx = uint32_t(x0 + (m >> 16)), *by = uint32_t(y);
}

// A narrow window, two to eight positions across (the refinements around
// a coarse vector): each row of the window at once, by multiple SADs of
// four-sample groups. A reference row is put together from the eight
// samples at x0 and those at x1 (so nothing past x1 + 7 is read, as in the
// plain member), and vmpsadbw gives the SADs of the block row's two groups
// at the eight positions from x0; positions past x1 are masked off. The
// least of a row's sums and the first position holding it come from one
// minpos, and rows are compared in order (strictly smaller wins), which
// keeps the raster order's first.
template <int H>
__attribute__((target("avx2"))) uint64_t search_narrow(const uint8_t* ref, const uint8_t* cur,
                                                       int x0, int y0, int x1, int y1, int pitch) {
  const ptrdiff_t ps = pitch;
  const int n = x1 - x0 + 1;  // 2 to 8
  __m128i c[H];
  for (int r = 0; r < H; ++r)
    c[r] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cur + r * ps));
  // Samples 8 on of a row: those of the load at x1 from its (9 - n)th.
  const __m128i tail_shift = _mm_cvtsi32_si128(8 * (9 - n));
  const __m128i beyond =
      _mm_cmpgt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(int16_t(n - 1)));
  int best = 65536;
  uint32_t bx = 0, by = 0;
  for (int y = y0; y <= y1; ++y) {
    const uint8_t* p = ref + (y - y0) * ps;
    __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int r = 0; r < H; ++r, p += ps) {
      const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
      const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 1));
      const __m128i row = _mm_unpacklo_epi64(head, _mm_srl_epi64(tail, tail_shift));
      acc = _mm_add_epi16(acc, _mm_mpsadbw_epu8(row, c[r], 0x00));  // group 0
      acc = _mm_add_epi16(acc, _mm_mpsadbw_epu8(row, c[r], 0x05));  // group 1, four on
    }
    least_of_row(acc, beyond, x0, y, &best, &bx, &by);
  }
  return uint64_t(bx) | (uint64_t(by) << 32);
}

// The same for windows of three or five rows (the refinements' usual
// ones): the reference rows are taken once each, top to bottom, and each
// one adds to the sums of every window row whose block covers it
// (reference row k is block row k - j of window row j), so that a
// reference row is put together once rather than once for each window
// row it lies in. The rows are compared in order after, as above.
using NarrowSums = mve::HeldSums128;

template <int H, int NY, int J, int K>
__attribute__((target("avx2"))) inline void narrow_row_into(NarrowSums& f, __m128i row,
                                                            const __m128i* c) {
  if constexpr (J < NY && K >= J && K - J < H) {
    __m128i& s = mve::held_sum<J>(f);
    s = _mm_add_epi16(s, _mm_mpsadbw_epu8(row, c[K - J], 0x00));
    s = _mm_add_epi16(s, _mm_mpsadbw_epu8(row, c[K - J], 0x05));
    // Kept a running sum in one register: left free, the compiler
    // regroups the additions into trees whose parts it spills.
    asm("" : "+x"(s));
  }
}

template <int H, int NY, int K>
__attribute__((target("avx2"))) inline void narrow_rows_from(NarrowSums& f, const uint8_t* p,
                                                             ptrdiff_t ps, int n,
                                                             __m128i tail_shift, const __m128i* c) {
  if constexpr (K < H + NY - 1) {
    const uint8_t* q = p + K * ps;
    const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + n - 1));
    const __m128i row = _mm_unpacklo_epi64(head, _mm_srl_epi64(tail, tail_shift));
    narrow_row_into<H, NY, 0, K>(f, row, c);
    narrow_row_into<H, NY, 1, K>(f, row, c);
    narrow_row_into<H, NY, 2, K>(f, row, c);
    narrow_row_into<H, NY, 3, K>(f, row, c);
    narrow_row_into<H, NY, 4, K>(f, row, c);
    narrow_rows_from<H, NY, K + 1>(f, p, ps, n, tail_shift, c);
  }
}

// The current rows are stored once and read from memory by the multiple
// SADs; the pointer passes through an empty asm, so that the compiler
// cannot see which stores it reads and forward them into registers that
// the sums need.
template <int H, int NY>
__attribute__((target("avx2"))) uint64_t search_narrow_rows(const uint8_t* ref, const uint8_t* cur,
                                                            int x0, int y0, int x1, int pitch) {
  const ptrdiff_t ps = pitch;
  const int n = x1 - x0 + 1;  // 2 to 8
  __m128i rows[H];
#pragma GCC unroll 8
  for (int r = 0; r < H; ++r)
    rows[r] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cur + r * ps));
  const __m128i* c = rows;
  asm("" : "+r"(c) : : "memory");
  const __m128i tail_shift = _mm_cvtsi32_si128(8 * (9 - n));
  const __m128i beyond =
      _mm_cmpgt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(int16_t(n - 1)));
  const __m128i z = _mm_setzero_si128();
  NarrowSums f{z, z, z, z, z};
  narrow_rows_from<H, NY, 0>(f, ref, ps, n, tail_shift, c);
  int best = 65536;
  uint32_t bx = 0, by = 0;
  least_of_row(f.s0, beyond, x0, y0, &best, &bx, &by);
  least_of_row(f.s1, beyond, x0, y0 + 1, &best, &bx, &by);
  least_of_row(f.s2, beyond, x0, y0 + 2, &best, &bx, &by);
  if constexpr (NY > 3) {
    least_of_row(f.s3, beyond, x0, y0 + 3, &best, &bx, &by);
    least_of_row(f.s4, beyond, x0, y0 + 4, &best, &bx, &by);
  }
  return uint64_t(bx) | (uint64_t(by) << 32);
}

template <int H>
__attribute__((target("avx2"))) uint64_t search_narrow_any(const uint8_t* ref, const uint8_t* cur,
                                                           int x0, int y0, int x1, int y1,
                                                           int pitch) {
  if (y1 - y0 == 2) return search_narrow_rows<H, 3>(ref, cur, x0, y0, x1, pitch);
  if (y1 - y0 == 4) return search_narrow_rows<H, 5>(ref, cur, x0, y0, x1, pitch);
  return search_narrow<H>(ref, cur, x0, y0, x1, y1, pitch);
}

__attribute__((target("avx2"))) uint64_t search_8x8(const uint8_t* ref, const uint8_t* cur, int x0,
                                                    int y0, int x1, int y1, int pitch) {
  if (x1 > x0 && x1 - x0 < 8 && y1 >= y0)
    return search_narrow_any<8>(ref, cur, x0, y0, x1, y1, pitch);
  return search8<8, 1, 1>(ref, cur, x0, y0, x1, y1, pitch, sse2_members().search_8x8);
}
__attribute__((target("avx2"))) uint64_t search_8x8_step2(const uint8_t* ref, const uint8_t* cur,
                                                          int x0, int y0, int x1, int y1,
                                                          int pitch) {
  return search8<8, 2, 2>(ref, cur, x0, y0, x1, y1, pitch, sse2_members().search_8x8_step2);
}
__attribute__((target("avx2"))) uint64_t search_8x4(const uint8_t* ref, const uint8_t* cur, int x0,
                                                    int y0, int x1, int y1, int pitch) {
  if (x1 > x0 && x1 - x0 < 8 && y1 >= y0)
    return search_narrow_any<4>(ref, cur, x0, y0, x1, y1, pitch);
  return search8<4, 1, 1>(ref, cur, x0, y0, x1, y1, pitch, sse2_members().search_8x4);
}

}  // namespace

void mve_select_coarse_search_avx2(mve_routines* t) {
  sse2_members();  // made before the first search, not inside one
  t->search_8x8 = search_8x8;
  t->search_8x8_step2 = search_8x8_step2;
  t->search_8x4 = search_8x4;
}
