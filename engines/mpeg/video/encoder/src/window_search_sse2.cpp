// Full-size and half-sample window searches, SSE2 members. The current
// block stays in registers for the whole window; half-sample rows come from
// byte averages (nested HV); the nine-position forms go centre first.
#include "halfpel.h"
#include "halfpel_sse2.h"

namespace {

using namespace mve_sse2;
using mve_hp::origin;
using mve_hp::phase;

constexpr int kCentreFirst[9][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}, {2, 0},
                                    {2, 1}, {2, 2}, {1, 2}, {0, 2}};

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
template <bool XOdd>
inline void row_phases(const uint8_t* p, __m128i h[3]) {
  const __m128i a = loadu(p), b = loadu(p + 1);
  if (XOdd) {
    const __m128i c = loadu(p + 2);
    h[0] = _mm_avg_epu8(a, b);
    h[1] = b;
    h[2] = _mm_avg_epu8(b, c);
  } else {
    h[0] = a;
    h[1] = _mm_avg_epu8(a, b);
    h[2] = b;
  }
}

// The errors of positions (x0 + i, y0 + j), i and j in 0..2, at out[3 j + i];
// with a fixed block, each prediction is first averaged with its row.
template <bool XOdd, bool YOdd, bool Bidir>
void nine_errors(const uint8_t* ref, int x0, int y0, const uint8_t* cur, const uint8_t* fixed,
                 int pitch, int rows, int out[9]) {
  const uint8_t* p = mve_hp::origin(ref, x0, y0, pitch);
  __m128i acc[9];
  for (__m128i& a : acc) a = _mm_setzero_si128();
  __m128i h0[3], h1[3], h2[3] = {};
  row_phases<XOdd>(p, h0);
  row_phases<XOdd>(p + pitch, h1);
  for (int r = 0; r < rows; ++r) {
    const __m128i s = load(cur + r * pitch);
    __m128i v[9];
    if (YOdd) {
      row_phases<XOdd>(p + (r + 2) * pitch, h2);
      for (int k = 0; k < 3; ++k) {
        v[k] = _mm_avg_epu8(h0[k], h1[k]);
        v[3 + k] = h1[k];
        v[6 + k] = _mm_avg_epu8(h1[k], h2[k]);
      }
    } else {
      for (int k = 0; k < 3; ++k) {
        v[k] = h0[k];
        v[3 + k] = _mm_avg_epu8(h0[k], h1[k]);
        v[6 + k] = h1[k];
      }
    }
    if (Bidir) {
      const __m128i f = load(fixed + 16 * r);
      for (__m128i& q : v) q = _mm_avg_epu8(q, f);
    }
    for (int k = 0; k < 9; ++k) acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(v[k], s));
    for (int k = 0; k < 3; ++k) {
      h0[k] = h1[k];
      if (YOdd) h1[k] = h2[k];
    }
    // The next block row's lower reference row; none past the last.
    if (!YOdd && r + 1 < rows) row_phases<XOdd>(p + (r + 2) * pitch, h1);
  }
  for (int k = 0; k < 9; ++k) out[k] = sad_total(acc[k]);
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
  int bx = vector[0], by = vector[1];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      if (i == 1 && j == 1) continue;
      const int s = e[3 * j + i];
      if (s < best) best = s, bx = x0 + i, by = y0 + j;
    }
  vector[0] = bx;
  vector[1] = by;
  return best;
}

int refine_halfpel(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int, int, int pitch,
                   int rows, int32_t vector[2]) {
  int e[9];
  nine_errors<false>(ref, x0, y0, cur, nullptr, pitch, rows, e);
  int best = 65536, bx = 0, by = 0;
  for (const auto& o : kCentreFirst) {
    const int s = e[3 * o[1] + o[0]];
    if (s < best) best = s, bx = x0 + o[0], by = y0 + o[1];
  }
  vector[0] = bx;
  vector[1] = by;
  return best;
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
