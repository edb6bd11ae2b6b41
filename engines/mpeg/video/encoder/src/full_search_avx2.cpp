// Full-sample block matching, AVX2 members for 16-wide blocks. The single
// SAD takes two rows to a register; the window search compares two
// neighbouring positions at once (the reference row at x and at x + 1 in
// the two halves, the current row in both), in raster order with the
// first of equal SADs kept, as the lower levels do. A window of odd width
// takes its last column one position at a time, so no load reaches past
// what the lower levels read.
//
// The window search first measures the window's middle position: the
// least error of the window is at most that, so every position is
// compared against a bound of one more than it from the start (a position
// whose error equals the middle's may still be the first least one). A
// pair whose upper rows alone reach the best so far cannot hold a new
// best and is left after them. Neither changes the position found.
#include <immintrin.h>

#include <cstddef>

#include "held_sums.h"
#include "mve_members.h"
#include "nine_positions.h"

namespace {

// Each function that uses AVX2 says so itself (a target attribute): both
// compilers honour that, where clang ignores a target pragma.

__attribute__((target("avx2"))) inline __m256i rows2(const uint8_t* p, int stride) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}

__attribute__((target("avx2"))) inline __m256i pair(const uint8_t* p) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), 1);
}

__attribute__((target("avx2"))) inline int total(__m128i v) {
  return _mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
}

__attribute__((target("avx2"))) inline int total(__m256i v) {
  return total(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

template <int Rows>
__attribute__((target("avx2"))) int sad_full(const uint8_t* a, const uint8_t* b, int stride) {
  const ptrdiff_t s = stride;
  __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int r = 0; r < Rows; r += 2, a += 2 * s, b += 2 * s)
    acc = _mm256_add_epi32(acc, _mm256_sad_epu8(rows2(a, int(s)), rows2(b, int(s))));
  return total(acc);
}

// Two blocks side by side at a time, a row of both to a register; a last
// odd block alone. No load reaches past the last block.
__attribute__((target("avx2"))) void sad_16x16_row(const uint8_t* a, const uint8_t* b, int stride,
                                                   int count, int32_t* out) {
  const ptrdiff_t s = stride;
  int k = 0;
  for (; k + 2 <= count; k += 2) {
    const uint8_t* p = a + 16 * k;
    const uint8_t* q = b + 16 * k;
    __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r, p += s, q += s)
      acc = _mm256_add_epi32(
          acc, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q))));
    out[k] = total(_mm256_castsi256_si128(acc));
    out[k + 1] = total(_mm256_extracti128_si256(acc, 1));
  }
  if (k < count) out[k] = sad_full<16>(a + 16 * k, b + 16 * k, stride);
}

// Rows [R0, R1) of the pair at p (positions p and p + 1) added to acc.
template <int R0, int R1>
__attribute__((target("avx2"))) inline __m256i pair_rows(__m256i acc, const uint8_t* p,
                                                         ptrdiff_t pitch, const __m256i* c) {
  p += R0 * pitch;
#pragma GCC unroll 16
  for (int r = R0; r < R1; ++r, p += pitch)
    acc = _mm256_add_epi32(acc, _mm256_sad_epu8(pair(p), c[r]));
  return acc;
}

// Rows [R0, R1) of the single position at p against the block at cur
// added to acc.
template <int R0, int R1>
__attribute__((target("avx2"))) inline __m128i one_rows(__m128i acc, const uint8_t* p,
                                                        const uint8_t* cur, ptrdiff_t pitch) {
  p += R0 * pitch;
  cur += R0 * pitch;
#pragma GCC unroll 16
  for (int r = R0; r < R1; ++r, p += pitch, cur += pitch)
    acc = _mm_add_epi32(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur))));
  return acc;
}

// A window five positions wide, as the refinement around a vector makes
// it: each row of the window at once, by multiple SADs of four-sample
// groups. For group k of the current row, vmpsadbw gives the SADs at the
// eight positions from a reference offset; the low half takes groups 0 and
// 2, the high half groups 1 and 3, from the reference row at x0 and x0 + 4
// (and those shifted on by eight), so no load reaches past x0 + 19, the
// last sample the lower levels read. Positions 5 to 7 of each sum are not
// whole and are masked off; the least of a row's sums and the first
// position holding it come from one minpos, and rows are compared in order
// (strictly smaller wins), which keeps the raster order's first.
// Block rows [R0, R1) of a five-wide window row at p added to acc.
template <int R0, int R1>
__attribute__((target("avx2"))) inline __m256i five_rows(__m256i acc, const uint8_t* p,
                                                         ptrdiff_t ps, const __m256i* c) {
  p += R0 * ps;
#pragma GCC unroll 16
  for (int r = R0; r < R1; ++r, p += ps) {
    const __m256i a = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)), 1);
    // Low half: group 0 at x0; high half: group 1 at x0 + 4.
    acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(a, c[r], 0x08));
    // Low half: group 2 at x0 + 8; high half: group 3 at x0 + 12.
    acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(_mm256_srli_si256(a, 8), c[r], 0x1a));
  }
  return acc;
}

// The eight positions' sums of both halves, those past the window masked.
__attribute__((target("avx2"))) inline __m128i fold(__m256i acc, __m128i beyond) {
  return _mm_or_si128(_mm_add_epi16(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)),
                      beyond);
}

template <int Rows>
__attribute__((target("avx2"))) int search_five(const uint8_t* ref, const __m256i* c, int x0,
                                                int y0, int y1, ptrdiff_t ps, int32_t out[2]) {
  const __m128i beyond = _mm_setr_epi16(0, 0, 0, 0, 0, -1, -1, -1);
  int best = 65536, bx = 0, by = 0;
  for (int y = y0; y <= y1; ++y) {
    const uint8_t* p = ref + (y - y0) * ps;
    __m256i acc = five_rows<0, Rows / 2>(_mm256_setzero_si256(), p, ps, c);
    // A row whose upper block rows alone reach the best so far holds no
    // new best.
    if (y > y0 && (_mm_cvtsi128_si32(_mm_minpos_epu16(fold(acc, beyond))) & 0xffff) >= best)
      continue;
    acc = five_rows<Rows / 2, Rows>(acc, p, ps, c);
    const int m = _mm_cvtsi128_si32(_mm_minpos_epu16(fold(acc, beyond)));
    if ((m & 0xffff) < best) best = m & 0xffff, bx = x0 + (m >> 16), by = y;
  }
  out[0] = 2 * bx;
  out[1] = 2 * by;
  return best;
}

// The current rows, each in both halves of a register, stored once for
// the multiple SADs to read from memory. The pointer is passed through an
// empty asm, so that the compiler cannot see which stores it reads and
// forward them into registers the sums need.
template <int Rows>
__attribute__((target("avx2"))) inline const __m256i* store_current_rows(__m256i (&rows)[Rows],
                                                                         const uint8_t* cur,
                                                                         ptrdiff_t ps) {
#pragma GCC unroll 16
  for (int r = 0; r < Rows; ++r)
    _mm256_store_si256(rows + r, _mm256_broadcastsi128_si256(_mm_loadu_si128(
                                     reinterpret_cast<const __m128i*>(cur + r * ps))));
  const __m256i* c = rows;
  asm("" : "+r"(c) : : "memory");
  return c;
}

// A five-wide window of five rows, the refinement's whole window: the
// reference rows are taken once each, top to bottom, and each one adds to
// the sums of every window row whose block covers it (reference row k is
// block row k - j of window row j), so that a reference row is loaded and
// shifted once rather than once for each window row it lies in. Every
// position is measured in full, and the rows compared in order after.
using FiveSums = mve::HeldSums256;

// Reference row K, as a (its groups from x0 and x0 + 4) and a8 (those
// eight on), into window row J's sums when J's block covers it.
template <int Rows, int J, int K>
__attribute__((target("avx2"))) inline void row_into(FiveSums& f, __m256i a, __m256i a8,
                                                     const __m256i* c) {
  if constexpr (K >= J && K - J < Rows) {
    __m256i& s = mve::held_sum<J>(f);
    s = _mm256_add_epi16(s, _mm256_mpsadbw_epu8(a, c[K - J], 0x08));
    s = _mm256_add_epi16(s, _mm256_mpsadbw_epu8(a8, c[K - J], 0x1a));
    // Kept a running sum in one register: left free, the compiler
    // regrouped the 32 additions of each sum into trees whose parts it
    // spilled.
    asm("" : "+x"(s));
  }
}

template <int Rows, int K>
__attribute__((target("avx2"))) inline void rows_from(FiveSums& f, const uint8_t* p, ptrdiff_t ps,
                                                      const __m256i* c) {
  if constexpr (K < Rows + 4) {
    const uint8_t* q = p + K * ps;
    const __m256i a = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 4)), 1);
    const __m256i a8 = _mm256_srli_si256(a, 8);
    row_into<Rows, 0, K>(f, a, a8, c);
    row_into<Rows, 1, K>(f, a, a8, c);
    row_into<Rows, 2, K>(f, a, a8, c);
    row_into<Rows, 3, K>(f, a, a8, c);
    row_into<Rows, 4, K>(f, a, a8, c);
    rows_from<Rows, K + 1>(f, p, ps, c);
  }
}

// A window row's sums s against the best so far: its least and the first
// position holding it, when below.
__attribute__((target("avx2"))) inline void least_of_row(__m256i s, __m128i beyond, int x0, int y,
                                                         int* best, int* bx, int* by) {
  const int m = _mm_cvtsi128_si32(_mm_minpos_epu16(fold(s, beyond)));
  if ((m & 0xffff) < *best) *best = m & 0xffff, *bx = x0 + (m >> 16), *by = y;
}

// The current rows are read from memory by the multiple SADs themselves
// (store_current_rows): held in registers beside the five sums they left
// too few for the rest, and the compiler spilled and reloaded both.
template <int Rows>
__attribute__((target("avx2"))) int search_five_square(const uint8_t* ref, const uint8_t* cur,
                                                       int x0, int y0, ptrdiff_t ps,
                                                       int32_t out[2]) {
  __m256i rows[Rows];
  const __m256i* c = store_current_rows(rows, cur, ps);
  const __m128i beyond = _mm_setr_epi16(0, 0, 0, 0, 0, -1, -1, -1);
  const __m256i z = _mm256_setzero_si256();
  FiveSums f{z, z, z, z, z};
  rows_from<Rows, 0>(f, ref, ps, c);
  int best = 65536, bx = 0, by = 0;
  least_of_row(f.s0, beyond, x0, y0, &best, &bx, &by);
  least_of_row(f.s1, beyond, x0, y0 + 1, &best, &bx, &by);
  least_of_row(f.s2, beyond, x0, y0 + 2, &best, &bx, &by);
  least_of_row(f.s3, beyond, x0, y0 + 3, &best, &bx, &by);
  least_of_row(f.s4, beyond, x0, y0 + 4, &best, &bx, &by);
  out[0] = 2 * bx;
  out[1] = 2 * by;
  return best;
}

template <int Rows>
__attribute__((target("avx2"))) int search_full(const uint8_t* ref, const uint8_t* cur, int x0,
                                                int y0, int x1, int y1, int pitch, int32_t out[2]) {
  constexpr int Half = Rows / 2;
  if (x1 < x0 || y1 < y0) {
    out[0] = out[1] = 0;
    return 65536;
  }
  const ptrdiff_t ps = pitch;
  if (x1 - x0 == 4 && y1 - y0 == 4) return search_five_square<Rows>(ref, cur, x0, y0, ps, out);
  __m256i c[Rows];
  for (int r = 0; r < Rows; ++r)
    c[r] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + r * ps)));
  if (x1 - x0 == 4) return search_five<Rows>(ref, c, x0, y0, y1, ps, out);
  const int mx = x0 + (x1 - x0) / 2, my = y0 + (y1 - y0) / 2;
  int best = sad_full<Rows>(ref + (my - y0) * ps + (mx - x0), cur, pitch) + 1;
  int bx = mx, by = my;
  for (int y = y0; y <= y1; ++y) {
    const uint8_t* p = ref + (y - y0) * ps;
    int x = x0;
    for (; x < x1; x += 2) {
      const uint8_t* q = p + (x - x0);
      __m256i acc = pair_rows<0, Half>(_mm256_setzero_si256(), q, ps, c);
      // 64-bit lanes 0 and 2: the upper rows' SADs of the two positions.
      const __m256i part = _mm256_add_epi64(acc, _mm256_srli_si256(acc, 8));
      const __m256i below = _mm256_cmpgt_epi64(_mm256_set1_epi64x(best), part);
      if (!(_mm256_movemask_epi8(below) & 0x00ff00ff)) continue;
      acc = pair_rows<Half, Rows>(acc, q, ps, c);
      const int s0 = total(_mm256_castsi256_si128(acc));
      const int s1 = total(_mm256_extracti128_si256(acc, 1));
      if (s0 < best) best = s0, bx = x, by = y;
      if (s1 < best) best = s1, bx = x + 1, by = y;
    }
    if (x == x1) {
      const uint8_t* q = p + (x - x0);
      __m128i acc = one_rows<0, Half>(_mm_setzero_si128(), q, cur, ps);
      if (total(acc) >= best) continue;
      const int s = total(one_rows<Half, Rows>(acc, q, cur, ps));
      if (s < best) best = s, bx = x, by = y;
    }
  }
  out[0] = 2 * bx;
  out[1] = 2 * by;
  return best;
}

// The nine positions around a centre: all nine errors, then compared
// centre first and round it (left, top-left, top, top-right, right,
// bottom-right, bottom, bottom-left) as the SSE2 member does. As in the
// five-wide window, the reference rows are taken once each, top to
// bottom: a row's pair (at x0 and x0 + 1, a register's two halves) and
// its single position (x0 + 2) add to the sums of every window row whose
// block covers it. The current rows are read from memory (see
// search_five_square); each sum is kept in one register.
struct NineSums {
  mve::HeldSums256 pairs;   // window rows' pairs (three used)
  mve::HeldSums128 thirds;  // window rows' third positions
};

template <int Rows, int J, int K>
__attribute__((target("avx2"))) inline void nine_row_into(NineSums& f, __m256i pr, __m128i third,
                                                          const __m256i* c) {
  if constexpr (K >= J && K - J < Rows) {
    __m256i& a = mve::held_sum<J>(f.pairs);
    __m128i& b = mve::held_sum<J>(f.thirds);
    a = _mm256_add_epi32(a, _mm256_sad_epu8(pr, c[K - J]));
    b = _mm_add_epi32(
        b, _mm_sad_epu8(third, _mm_load_si128(reinterpret_cast<const __m128i*>(c + (K - J)))));
    asm("" : "+x"(a), "+x"(b));
  }
}

template <int Rows, int K>
__attribute__((target("avx2"))) inline void nine_rows_from(NineSums& f, const uint8_t* p,
                                                           ptrdiff_t ps, const __m256i* c) {
  if constexpr (K < Rows + 2) {
    const uint8_t* q = p + K * ps;
    const __m256i pr = pair(q);
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
    nine_row_into<Rows, 0, K>(f, pr, third, c);
    nine_row_into<Rows, 1, K>(f, pr, third, c);
    nine_row_into<Rows, 2, K>(f, pr, third, c);
    nine_rows_from<Rows, K + 1>(f, p, ps, c);
  }
}

template <int Rows>
__attribute__((target("avx2"))) int fullpel_3x3(const uint8_t* ref, const uint8_t* cur, int x0,
                                                int y0, int pitch, int32_t out[2]) {
  const ptrdiff_t ps = pitch;
  __m256i rows[Rows];
  const __m256i* c = store_current_rows(rows, cur, ps);
  const __m256i z = _mm256_setzero_si256();
  const __m128i z1 = _mm_setzero_si128();
  NineSums f{{z, z, z, z, z}, {z1, z1, z1, z1, z1}};
  nine_rows_from<Rows, 0>(f, ref, ps, c);
  const int e[9] = {total(_mm256_castsi256_si128(f.pairs.s0)),
                    total(_mm256_extracti128_si256(f.pairs.s0, 1)),
                    total(f.thirds.s0),
                    total(_mm256_castsi256_si128(f.pairs.s1)),
                    total(_mm256_extracti128_si256(f.pairs.s1, 1)),
                    total(f.thirds.s1),
                    total(_mm256_castsi256_si128(f.pairs.s2)),
                    total(_mm256_extracti128_si256(f.pairs.s2, 1)),
                    total(f.thirds.s2)};
  const int best = mve_nine::least_centre_first(e, x0, y0, out);
  out[0] *= 2;
  out[1] *= 2;
  return best;
}

__attribute__((target("avx2"))) int search_fullpel_3x3(const uint8_t* ref, const uint8_t* cur,
                                                       int x0, int y0, int rows, int pitch,
                                                       int32_t out[2]) {
  return rows == 8 ? fullpel_3x3<8>(ref, cur, x0, y0, pitch, out)
                   : fullpel_3x3<16>(ref, cur, x0, y0, pitch, out);
}

}  // namespace

void mve_select_full_search_avx2(mve_routines* t) {
  t->sad_16x16 = sad_full<16>;
  t->sad_16x8 = sad_full<8>;
  t->sad_16x16_row = sad_16x16_row;
  t->search_16x16 = search_full<16>;
  t->search_16x8 = search_full<8>;
  t->search_fullpel_3x3 = search_fullpel_3x3;
}
