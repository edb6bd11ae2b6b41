// Half-sample window searches, AVX2 members of the nine-position forms: the
// SSE2 members' shared rows (each reference row loaded once, its three
// horizontal phases made once, the vertical phases the averages of
// neighbouring rows: the nested HV rule) with two block rows to a
// register, the upper in the low half. No row is read that the lower
// levels do not read.
#include <immintrin.h>

#include <cstddef>

#include "halfpel.h"
#include "mve_members.h"
#include "nine_positions.h"

namespace {

// Each function that uses AVX2 says so itself (a target attribute): both
// compilers honour that, where clang ignores a target pragma.

__attribute__((target("avx2"))) inline __m256i load2(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// The three horizontal phases of reference rows lo and hi (two halves).
// Named values throughout, so that the row loop keeps them in registers.
struct Phases {
  __m256i a, b, c;
};

template <bool XOdd>
__attribute__((target("avx2"))) inline Phases row_phases(const uint8_t* lo, const uint8_t* hi) {
  const __m256i l = load2(lo, hi), m = load2(lo + 1, hi + 1);
  if (XOdd) {
    const __m256i r = load2(lo + 2, hi + 2);
    return {_mm256_avg_epu8(l, m), m, _mm256_avg_epu8(m, r)};
  }
  return {l, _mm256_avg_epu8(l, m), m};
}

__attribute__((target("avx2"))) inline Phases average(const Phases& u, const Phases& w) {
  return {_mm256_avg_epu8(u.a, w.a), _mm256_avg_epu8(u.b, w.b), _mm256_avg_epu8(u.c, w.c)};
}

// The upper half of u below the lower half of w: the rows between.
__attribute__((target("avx2"))) inline Phases between(const Phases& u, const Phases& w) {
  return {_mm256_permute2x128_si256(u.a, w.a, 0x21), _mm256_permute2x128_si256(u.b, w.b, 0x21),
          _mm256_permute2x128_si256(u.c, w.c, 0x21)};
}

// Adds the errors of two rows' three predictions to 16-bit fields 0, 1 and
// 2 of each 64-bit lane of acc. A lane sums at most 8 rows of 8 samples,
// and the four lanes together at most 16 rows of 16 (65280): no field
// carries into the next.
__attribute__((target("avx2"))) inline __m256i add_errors(__m256i acc, const Phases& v, __m256i s) {
  const __m256i e0 = _mm256_sad_epu8(v.a, s);
  const __m256i e1 = _mm256_slli_epi64(_mm256_sad_epu8(v.b, s), 16);
  const __m256i e2 = _mm256_slli_epi64(_mm256_sad_epu8(v.c, s), 32);
  return _mm256_add_epi64(acc, _mm256_add_epi64(_mm256_add_epi64(e0, e1), e2));
}

__attribute__((target("avx2"))) inline void store_errors(__m256i acc, int out[3]) {
  __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  s = _mm_add_epi64(s, _mm_srli_si128(s, 8));
  const uint64_t t = uint64_t(_mm_cvtsi128_si64(s));
  out[0] = int(t & 0xFFFF);
  out[1] = int((t >> 16) & 0xFFFF);
  out[2] = int((t >> 32) & 0xFFFF);
}

// The errors of positions (x0 + i, y0 + j), i and j in 0..2, at out[3 j + i],
// two block rows a step (rows is 8 or 16). With YOdd the block rows r and
// r + 1 read reference rows r to r + 2, else r to r + 1: the last step's
// lower reference pair is then one row, loaded in both halves.
template <bool XOdd, bool YOdd>
__attribute__((target("avx2"))) void nine_errors(const uint8_t* ref, int x0, int y0,
                                                 const uint8_t* cur, int pitch, int rows,
                                                 int out[9]) {
  const ptrdiff_t ps = pitch;
  const uint8_t* p = mve_hp::origin(ref, x0, y0, pitch);
  __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0;
  // Reference rows r and r + 1.
  Phases top = row_phases<XOdd>(p, p + ps);
  const int last = YOdd ? rows + 1 : rows;  // the last reference row read
  for (int r = 0; r < rows; r += 2) {
    const __m256i s = load2(cur + r * ps, cur + (r + 1) * ps);
    // Reference rows r + 2 and r + 3 (or r + 2 twice at the end).
    const uint8_t* q = p + (r + 2) * ps;
    const Phases next = row_phases<XOdd>(q, r + 3 <= last ? q + ps : q);
    const Phases mid = between(top, next);  // rows r + 1 and r + 2
    Phases v0, v1, v2;
    if (YOdd) {
      v0 = average(top, mid);
      v1 = mid;
      v2 = average(mid, next);
    } else {
      v0 = top;
      v1 = average(top, mid);
      v2 = mid;
    }
    acc0 = add_errors(acc0, v0, s);
    acc1 = add_errors(acc1, v1, s);
    acc2 = add_errors(acc2, v2, s);
    top = next;
  }
  store_errors(acc0, out);
  store_errors(acc1, out + 3);
  store_errors(acc2, out + 6);
}

__attribute__((target("avx2"))) void nine_errors(const uint8_t* ref, int x0, int y0,
                                                 const uint8_t* cur, int pitch, int rows,
                                                 int out[9]) {
  switch (mve_hp::phase(x0, y0)) {
    case 0:
      return nine_errors<false, false>(ref, x0, y0, cur, pitch, rows, out);
    case 1:
      return nine_errors<true, false>(ref, x0, y0, cur, pitch, rows, out);
    case 2:
      return nine_errors<false, true>(ref, x0, y0, cur, pitch, rows, out);
    default:
      return nine_errors<true, true>(ref, x0, y0, cur, pitch, rows, out);
  }
}

// The centre is already measured (best); only its eight neighbours, raster order.
__attribute__((target("avx2"))) int search_halfpel_3x3(const uint8_t* ref, const uint8_t* cur,
                                                       int x0, int y0, int, int, int pitch,
                                                       int rows, int32_t vector[2], int best) {
  int e[9];
  nine_errors(ref, x0, y0, cur, pitch, rows, e);
  return mve_nine::least_of_neighbours(e, x0, y0, vector, best);
}

__attribute__((target("avx2"))) int refine_halfpel(const uint8_t* ref, const uint8_t* cur, int x0,
                                                   int y0, int, int, int pitch, int rows,
                                                   int32_t vector[2]) {
  int e[9];
  nine_errors(ref, x0, y0, cur, pitch, rows, e);
  return mve_nine::least_centre_first(e, x0, y0, vector);
}

}  // namespace

void mve_select_window_search_avx2(mve_routines* t) {
  t->search_halfpel_3x3 = search_halfpel_3x3;
  t->refine_halfpel = refine_halfpel;
}
