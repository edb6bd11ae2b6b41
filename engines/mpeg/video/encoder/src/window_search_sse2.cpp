// Full-size and half-sample window searches, SSE2 members. The current
// block stays in registers for the whole window; half-sample rows come from
// byte averages (nested HV); the nine-position forms go centre first.
#include "halfpel.h"
#include "halfpel_sse2.h"
#include "nine_positions.h"

namespace {

using namespace mve_sse2;
using mve_hp::origin;
using mve_hp::phase;

using mve_nine::kCentreFirst;

struct Block {
  __m128i row[16];
  int rows;
  Block(const uint8_t* cur, int pitch, int n) : rows(n) {
    for (int r = 0; r < n; ++r) row[r] = load(cur + r * pitch);
  }
  int sad_full(const uint8_t* p, int pitch) const {
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < rows; ++r)
      acc = _mm_add_epi64(acc, _mm_sad_epu8(loadu(p + r * pitch), row[r]));
    return sad_total(acc);
  }
  int sad_half(const uint8_t* ref, int x, int y, int pitch) const {
    const uint8_t* p = origin(ref, x, y, pitch);
    const int ph = phase(x, y);
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < rows; ++r)
      acc = _mm_add_epi64(acc, _mm_sad_epu8(pred_nested(p + r * pitch, pitch, ph), row[r]));
    return sad_total(acc);
  }
};

// The nine half-sample predictions around a position share their rows: each
// reference row is loaded once and its three horizontal phases made once,
// and the vertical phases average neighbouring rows of those (which is the
// nested HV rule). XOdd and YOdd are the phases of the top-left position.
// Every value is a named local, so that the row loop keeps them all in
// registers (arrays of them went to the stack at each step).
struct Phases {
  __m128i a, b, c;
};

template <bool XOdd>
inline Phases row_phases(const uint8_t* p) {
  const __m128i l = loadu(p), m = loadu(p + 1);
  if (XOdd) {
    const __m128i r = loadu(p + 2);
    return {_mm_avg_epu8(l, m), m, _mm_avg_epu8(m, r)};
  }
  return {l, _mm_avg_epu8(l, m), m};
}

inline Phases average(const Phases& u, const Phases& w) {
  return {_mm_avg_epu8(u.a, w.a), _mm_avg_epu8(u.b, w.b), _mm_avg_epu8(u.c, w.c)};
}

inline Phases average(const Phases& u, __m128i f) {
  return {_mm_avg_epu8(u.a, f), _mm_avg_epu8(u.b, f), _mm_avg_epu8(u.c, f)};
}

// Adds the errors of one row's three predictions to 16-bit fields 0, 1 and 2
// of each 64-bit half of acc. A half sums at most 16 rows of 8 samples
// (32640), so no field carries into the next, nor does the sum of the halves.
inline __m128i add_errors(__m128i acc, const Phases& v, __m128i s) {
  const __m128i e0 = _mm_sad_epu8(v.a, s);
  const __m128i e1 = _mm_slli_epi64(_mm_sad_epu8(v.b, s), 16);
  const __m128i e2 = _mm_slli_epi64(_mm_sad_epu8(v.c, s), 32);
  return _mm_add_epi64(acc, _mm_add_epi64(_mm_add_epi64(e0, e1), e2));
}

inline void store_errors(__m128i acc, int out[3]) {
  const uint64_t t = uint64_t(_mm_cvtsi128_si64(_mm_add_epi64(acc, _mm_srli_si128(acc, 8))));
  out[0] = int(t & 0xFFFF);
  out[1] = int((t >> 16) & 0xFFFF);
  out[2] = int((t >> 32) & 0xFFFF);
}

// The errors of positions (x0 + i, y0 + j), i and j in 0..2, at out[3 j + i];
// with a fixed block, each prediction is first averaged with its row. At
// most 16 rows.
template <bool XOdd, bool YOdd, bool Bidir>
void nine_errors(const uint8_t* ref, int x0, int y0, const uint8_t* cur, const uint8_t* fixed,
                 int pitch, int rows, int out[9]) {
  const uint8_t* p = mve_hp::origin(ref, x0, y0, pitch);
  __m128i acc0 = _mm_setzero_si128(), acc1 = acc0, acc2 = acc0;
  Phases h0 = row_phases<XOdd>(p), h1 = row_phases<XOdd>(p + pitch);
  for (int r = 0; r < rows; ++r) {
    const __m128i s = load(cur + r * pitch);
    Phases v0, v1, v2, h2{};
    if (YOdd) {
      h2 = row_phases<XOdd>(p + (r + 2) * pitch);
      v0 = average(h0, h1);
      v1 = h1;
      v2 = average(h1, h2);
    } else {
      v0 = h0;
      v1 = average(h0, h1);
      v2 = h1;
    }
    if (Bidir) {
      const __m128i f = load(fixed + 16 * r);
      v0 = average(v0, f);
      v1 = average(v1, f);
      v2 = average(v2, f);
    }
    acc0 = add_errors(acc0, v0, s);
    acc1 = add_errors(acc1, v1, s);
    acc2 = add_errors(acc2, v2, s);
    h0 = h1;
    if (YOdd) h1 = h2;
    // The next block row's lower reference row; none past the last.
    if (!YOdd && r + 1 < rows) h1 = row_phases<XOdd>(p + (r + 2) * pitch);
  }
  store_errors(acc0, out);
  store_errors(acc1, out + 3);
  store_errors(acc2, out + 6);
}

template <bool Bidir>
void nine_errors(const uint8_t* ref, int x0, int y0, const uint8_t* cur, const uint8_t* fixed,
                 int pitch, int rows, int out[9]) {
  switch (mve_hp::phase(x0, y0)) {
    case 0:
      return nine_errors<false, false, Bidir>(ref, x0, y0, cur, fixed, pitch, rows, out);
    case 1:
      return nine_errors<true, false, Bidir>(ref, x0, y0, cur, fixed, pitch, rows, out);
    case 2:
      return nine_errors<false, true, Bidir>(ref, x0, y0, cur, fixed, pitch, rows, out);
    default:
      return nine_errors<true, true, Bidir>(ref, x0, y0, cur, fixed, pitch, rows, out);
  }
}

template <int Rows>
int search_full(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int x1, int y1, int pitch,
                int32_t out[2]) {
  const Block b(cur, pitch, Rows);
  int best = 65536, bx = 0, by = 0;
  for (int y = y0; y <= y1; ++y) {
    const uint8_t* p = ref + (y - y0) * pitch;
    for (int x = x0; x <= x1; ++x) {
      int s = b.sad_full(p + (x - x0), pitch);
      if (s < best) best = s, bx = x, by = y;
    }
  }
  out[0] = 2 * bx;
  out[1] = 2 * by;
  return best;
}

int fullpel_3x3(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int rows, int pitch,
                int32_t out[2]) {
  const Block b(cur, pitch, rows);
  int best = 65536, bx = 0, by = 0;
  for (const auto& o : kCentreFirst) {
    int s = b.sad_full(ref + o[1] * pitch + o[0], pitch);
    if (s < best) best = s, bx = x0 + o[0], by = y0 + o[1];
  }
  out[0] = 2 * bx;
  out[1] = 2 * by;
  return best;
}

int search_halfpel(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int x1, int y1,
                   int pitch, int rows, int32_t vector[2], int best) {
  const Block b(cur, pitch, rows);
  int bx = vector[0], by = vector[1];
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      int s = b.sad_half(ref, x, y, pitch);
      if (s < best) best = s, bx = x, by = y;
    }
  vector[0] = bx;
  vector[1] = by;
  return best;
}

// The centre is already measured (best); only its eight neighbours, raster order.
int search_halfpel_3x3(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int, int, int pitch,
                       int rows, int32_t vector[2], int best) {
  int e[9];
  nine_errors<false>(ref, x0, y0, cur, nullptr, pitch, rows, e);
  return mve_nine::least_of_neighbours(e, x0, y0, vector, best);
}

int refine_halfpel(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int, int, int pitch,
                   int rows, int32_t vector[2]) {
  int e[9];
  nine_errors<false>(ref, x0, y0, cur, nullptr, pitch, rows, e);
  return mve_nine::least_centre_first(e, x0, y0, vector);
}

void sad_bidir_3x3(const uint8_t* fixed, const uint8_t* ref, int x, int y, const uint8_t* cur,
                   int pitch, int rows, uint16_t out[12]) {
  int e[9];
  nine_errors<true>(ref, x, y, cur, fixed, pitch, rows, e);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[4 * r + c] = uint16_t(e[3 * r + c]);
}

}  // namespace

void mve_select_window_search_sse2(mve_routines* t) {
  t->search_16x16 = search_full<16>;
  t->search_16x8 = search_full<8>;
  t->search_halfpel = search_halfpel;
  t->search_halfpel_3x3 = search_halfpel_3x3;
  t->refine_halfpel = refine_halfpel;
  t->search_fullpel_3x3 = fullpel_3x3;
  t->sad_bidir_3x3 = sad_bidir_3x3;
}
