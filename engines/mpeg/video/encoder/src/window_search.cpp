// Full-size and half-sample window searches, plain members. Ties keep the
// first trial position in raster order, except in the nine-position forms
// of the SSE2 level (and plain), which take the centre first and then go
// round it: left, top-left, top, top-right, right, bottom-right, bottom,
// bottom-left.
#include <cstdlib>

#include "halfpel.h"
#include "nine_positions.h"

namespace {

using mve_hp::origin;
using mve_hp::phase;
using mve_hp::predict;
using R = mve_hv_rule;

using mve_nine::kCentreFirst;

// Sum of absolute differences over blocks 16 samples wide; at most 16 * 16 * 255 = 65280 for 16
// rows.
int sad_full(const uint8_t* a, const uint8_t* b, int stride, int rows) {
  int s = 0;
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < 16; ++i) s += std::abs(a[r * stride + i] - b[r * stride + i]);
  return s;
}

// Like sad_full, but against a prediction at half-sample position (x, y). The phase is the same
// for the whole block, so it is worked out once, and Rule picks how predict rounds.
template <R Rule>
int sad_halfpel(const uint8_t* ref, int x, int y, const uint8_t* cur, int stride, int rows) {
  const uint8_t* p = origin(ref, x, y, stride);
  const int ph = phase(x, y);
  int s = 0;
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < 16; ++i)
      s += std::abs(predict<Rule>(p + r * stride, i, stride, ph) - cur[r * stride + i]);
  return s;
}

// Here ref already points at position (x0, y0), so only the distance from there is added.
// Positions are in full samples and the result is doubled to half-sample units: a best x of -3 is
// returned as -6. An empty window gives 65536 and a zero vector.
template <int Rows>
int search_full(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int x1, int y1, int pitch,
                int32_t out[2]) {
  // One step above the largest possible error, 65280, so the first position tried is always taken.
  int best = 65536, bx = 0, by = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      int s = sad_full(ref + (y - y0) * pitch + (x - x0), cur, pitch, Rows);
      if (s < best) best = s, bx = x, by = y;
    }
  out[0] = 2 * bx;
  out[1] = 2 * by;
  return best;
}

// Any row count other than 8 is searched as 16.
int fullpel_3x3_raster(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int rows, int pitch,
                       int32_t out[2]) {
  return rows == 8 ? search_full<8>(ref, cur, x0, y0, x0 + 2, y0 + 2, pitch, out)
                   : search_full<16>(ref, cur, x0, y0, x0 + 2, y0 + 2, pitch, out);
}

// The offsets count from the top-left position, where ref points. The strict comparison lets the
// earlier entry win a tie, so the table's order decides the result.
int fullpel_3x3_centre(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int rows, int pitch,
                       int32_t out[2]) {
  int best = 65536, bx = 0, by = 0;
  for (const auto& o : kCentreFirst) {
    int s = sad_full(ref + o[1] * pitch + o[0], cur, pitch, rows);
    if (s < best) best = s, bx = x0 + o[0], by = y0 + o[1];
  }
  out[0] = 2 * bx;
  out[1] = 2 * by;
  return best;
}

// vector and best come in as the result to beat and are replaced only by a strictly smaller error,
// so on a tie the caller's vector stays.
template <R Rule>
int search_halfpel(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int x1, int y1,
                   int pitch, int rows, int32_t vector[2], int best) {
  int bx = vector[0], by = vector[1];
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      int s = sad_halfpel<Rule>(ref, x, y, cur, pitch, rows);
      if (s < best) best = s, bx = x, by = y;
    }
  vector[0] = bx;
  vector[1] = by;
  return best;
}

// Measures the incoming vector first, so that it wins ties against the window. If it also lies
// inside the window, its second measurement changes nothing.
template <R Rule>
int refine_halfpel_raster(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int x1, int y1,
                          int pitch, int rows, int32_t vector[2]) {
  int best = sad_halfpel<Rule>(ref, vector[0], vector[1], cur, pitch, rows);
  return search_halfpel<Rule>(ref, cur, x0, y0, x1, y1, pitch, rows, vector, best);
}

// Covers the 3x3 positions from (x0, y0) whatever end is passed, and overwrites vector without
// reading it.
int refine_halfpel_centre(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int, int,
                          int pitch, int rows, int32_t vector[2]) {
  int best = 65536, bx = 0, by = 0;
  for (const auto& o : kCentreFirst) {
    int s = sad_halfpel<R::nested>(ref, x0 + o[0], y0 + o[1], cur, pitch, rows);
    if (s < best) best = s, bx = x0 + o[0], by = y0 + o[1];
  }
  vector[0] = bx;
  vector[1] = by;
  return best;
}

// Results lie four to a row, so position (c, r) goes to 4 * r + c and entries 3, 7 and 11 are not
// written. The largest error, 65280, fits 16 bits.
template <R Rule>
void sad_bidir_3x3(const uint8_t* fixed, const uint8_t* ref, int x, int y, const uint8_t* cur,
                   int pitch, int rows, uint16_t out[12]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const uint8_t* p = origin(ref, x + c, y + r, pitch);
      const int ph = phase(x + c, y + r);
      int s = 0;
      for (int j = 0; j < rows; ++j)
        for (int i = 0; i < 16; ++i) {
          // The prediction is averaged, rounding up, with the fixed block, whose rows lie 16 bytes
          // apart whatever the pitch: 10 and 13 give 12.
          int q = (predict<Rule>(p + j * pitch, i, pitch, ph) + fixed[16 * j + i] + 1) >> 1;
          s += std::abs(q - cur[j * pitch + i]);
        }
      out[4 * r + c] = uint16_t(s);
    }
}

}  // namespace

// The level selects the rounding rule and the tie order together. Levels other than MMX and SSE,
// the plain one included, take the last branch.
void mve_select_window_search_c(mve_routines* t, plat::CpuLevel level) {
  using L = plat::CpuLevel;
  t->search_16x16 = search_full<16>;
  t->search_16x8 = search_full<8>;
  if (level == L::MMX) {
    t->search_halfpel = search_halfpel<R::exact>;
    // This form honours the window's end, while the SSE2 and AVX2 members ignore it, so callers
    // need to pass x0 + 2 and y0 + 2 for the levels to agree.
    t->search_halfpel_3x3 = search_halfpel<R::exact>;
    t->refine_halfpel = refine_halfpel_raster<R::exact>;
    t->search_fullpel_3x3 = fullpel_3x3_raster;
    t->sad_bidir_3x3 = sad_bidir_3x3<R::exact>;
  } else if (level == L::SSE) {
    t->search_halfpel = search_halfpel<R::nested>;
    t->search_halfpel_3x3 = search_halfpel<R::nested>;
    t->refine_halfpel = refine_halfpel_raster<R::nested>;
    t->search_fullpel_3x3 = fullpel_3x3_raster;
    t->sad_bidir_3x3 = sad_bidir_3x3<R::nested_vertical_first>;
  } else {
    t->search_halfpel = search_halfpel<R::nested>;
    t->search_halfpel_3x3 = search_halfpel<R::nested>;
    t->refine_halfpel = refine_halfpel_centre;
    t->search_fullpel_3x3 = fullpel_3x3_centre;
    t->sad_bidir_3x3 = sad_bidir_3x3<R::nested>;
  }
}
