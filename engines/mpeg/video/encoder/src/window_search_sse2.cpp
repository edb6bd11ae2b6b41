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
  const Block b(cur, pitch, rows);
  int bx = vector[0], by = vector[1];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      if (i == 1 && j == 1) continue;
      int s = b.sad_half(ref, x0 + i, y0 + j, pitch);
      if (s < best) best = s, bx = x0 + i, by = y0 + j;
    }
  vector[0] = bx;
  vector[1] = by;
  return best;
}

int refine_halfpel(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int, int, int pitch,
                   int rows, int32_t vector[2]) {
  const Block b(cur, pitch, rows);
  int best = 65536, bx = 0, by = 0;
  for (const auto& o : kCentreFirst) {
    int s = b.sad_half(ref, x0 + o[0], y0 + o[1], pitch);
    if (s < best) best = s, bx = x0 + o[0], by = y0 + o[1];
  }
  vector[0] = bx;
  vector[1] = by;
  return best;
}

void sad_bidir_3x3(const uint8_t* fixed, const uint8_t* ref, int x, int y, const uint8_t* cur,
                   int pitch, int rows, uint16_t out[12]) {
  const Block b(cur, pitch, rows);
  __m128i f[16];
  for (int r = 0; r < rows; ++r) f[r] = load(fixed + 16 * r);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const uint8_t* p = origin(ref, x + c, y + r, pitch);
      const int ph = phase(x + c, y + r);
      __m128i acc = _mm_setzero_si128();
      for (int j = 0; j < rows; ++j) {
        __m128i q = _mm_avg_epu8(pred_nested(p + j * pitch, pitch, ph), f[j]);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(q, b.row[j]));
      }
      out[4 * r + c] = uint16_t(sad_total(acc));
    }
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
