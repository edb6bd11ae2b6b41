// The alpha-plane fetch table. Every row slot writes the samples of source
// pixels src_first to src_end - 1 from alpha-line word pad_left on; the line
// is not rounded to pixel pairs. Shifts truncate, as the colour fetch does.
#include "alpha_fetch.h"

#include <algorithm>
#include <cstddef>

namespace warp {
namespace {

inline int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// Equals a single tap of 16384 in the weighted routine, since 16384 * a >> 12 is 4a. From 8192 up
// the product exceeds 32767 and saturates.
void copyPlain(int16_t* dst, const uint16_t* row, int32_t pixels) {
  for (int32_t x = 0; x < pixels; ++x) dst[x] = sat16(4 * int32_t(row[x]));
}

// The sum is taken modulo 2^32, as a 32-bit multiply-add gives it; only
// samples beyond anything a plane holds can reach that.
void weightedPlain(int16_t* dst, const uint16_t* const* rows, const int16_t* w, int count,
                   int32_t pixels) {
  for (int32_t x = 0; x < pixels; ++x) {
    uint32_t s = 0;
    // A single product fits 32 bits even at -32768 * 65535; the sum might not, so it is added
    // unsigned, where wrapping is defined.
    for (int i = 0; i < count; ++i) s += uint32_t(int32_t(w[i]) * int32_t(rows[i][x]));
    // Back to signed before the shift, so that a negative sum from negative taps stays negative
    // and is floored.
    dst[x] = sat16(static_cast<int32_t>(s) >> 12);
  }
}

// The part of the alpha line one slot fills; n can be 0 or less for an empty segment, which the
// row slots check before fetching.
struct Span {
  int16_t* dst;
  int32_t first, n;
};
inline Span span(const map_line_context* c, const map_segment* s) {
  return {c->alpha_line + s->pad_left, s->src_first, s->src_end - s->src_first};
}
// The pitch counts bytes, not samples, so the step is taken on a byte pointer; rows may be
// negative for taps above the current row.
inline const uint16_t* at(const uint16_t* row, ptrdiff_t rows, int32_t pitch_bytes) {
  return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(row) +
                                           rows * pitch_bytes);
}
inline const uint16_t* row0(const map_line_context* c, int32_t first) {
  return c->src_alpha_rows[map_row_entry(0)] + first;
}

// Repeats the first fetched word over words 0 to pad_left - 1, so the row slot must have written
// that word first.
void leftPad(const map_line_context* c, const map_segment* s) {
  int16_t* a = c->alpha_line;
  std::fill(a, a + std::max(s->pad_left, 0), a[s->pad_left]);
}

// Repeats the word at last_index over the pad_right words after it; like the left pad, it needs
// the fetched line in place.
void rightPad(const map_line_context* c, const map_segment* s) {
  int16_t* a = c->alpha_line + s->last_index;
  std::fill(a + 1, a + 1 + std::max(s->pad_right, 0), a[0]);
}

void rowCopy(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n > 0) alphaFetchRoutines().copy(sp.dst, row0(c, sp.first), sp.n);
}

// Pitch-stepped rows from offset `first` on.
void pitched(const map_line_context* c, const Span& sp, int first, const int16_t* w, int count) {
  // Room for the longest caller: areaSum passes at most 18 rows, the widest filter 16.
  const uint16_t* rows[18];
  for (int i = 0; i < count; ++i) rows[i] = at(row0(c, sp.first), first + i, c->src_alpha_pitch);
  alphaFetchRoutines().weighted(sp.dst, rows, w, count, sp.n);
}

void areaSum(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  // k full-weight rows follow the first one, and a last row is added if g is not 0: k = 2 with g =
  // 5 gives four rows weighted area_first, area_full, area_full, 5. With both 0 a single row is
  // left, copied at full strength without using area_first.
  const int32_t k = c->area_middle, g = c->area_last;
  if (k == 0 && g == 0) return alphaFetchRoutines().copy(sp.dst, row0(c, sp.first), sp.n);
  // Rows in runs of up to 16 weights: the partial sums are added in 32 bits
  // and shifted once, which the split into runs does not change.
  const int total = k + 1 + (g != 0 ? 1 : 0);
  if (total <= 18) {
    int16_t w[18];
    for (int i = 0; i < total; ++i)
      w[i] = static_cast<int16_t>(i == 0 ? c->area_first : i <= k ? c->area_full : g);
    return pitched(c, sp, 0, w, total);
  }
  // Too many rows for the pointer array, so each sample walks its column directly; the sum wraps
  // and shifts as in the weighted routine.
  for (int32_t x = 0; x < sp.n; ++x) {
    uint32_t sum = 0;
    for (int i = 0; i < total; ++i) {
      const int32_t w = i == 0 ? c->area_first : i <= k ? c->area_full : g;
      sum += uint32_t(w * int32_t(at(row0(c, sp.first), i, c->src_alpha_pitch)[x]));
    }
    sp.dst[x] = sat16(static_cast<int32_t>(sum) >> 12);
  }
}

void bilinear(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  // The weights add up to 16384: a phase of 32768 gives 8192 and 8192. Phases 0 to 3 give f = 0
  // and take the copy, which does not read the second row.
  const int32_t f = c->v_phase >> 2;
  if (f == 0) return alphaFetchRoutines().copy(sp.dst, row0(c, sp.first), sp.n);
  const int16_t w[2] = {static_cast<int16_t>(16384 - f), static_cast<int16_t>(f)};
  pitched(c, sp, 0, w, 2);
}

template <int H>
void pitchFilter(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  // A phase owns 16 coefficients with the taps centred in them: H = 2 uses entries 6 to 9 for rows
  // -1 to 2, H = 8 all 16 for rows -7 to 8.
  if (sp.n > 0) pitched(c, sp, 1 - H, c->v_coef + 16 * c->v_phase + 8 - H, 2 * H);
}

template <int H>
void tableFilter(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const uint16_t* rows[2 * H];
  // Rows come from the pointer table instead of a pitch, so they need not be evenly spaced; k = 1
  // - H lands in rows[0], matching the first coefficient.
  for (int k = 1 - H; k <= H; ++k) rows[k + H - 1] = c->src_alpha_rows[map_row_entry(k)] + sp.first;
  alphaFetchRoutines().weighted(sp.dst, rows, c->v_coef + 16 * c->v_phase + 8 - H, 2 * H, sp.n);
}

}  // namespace

void alphaFetchInitPlain(alpha_fetch_routines* t) {
  t->copy = copyPlain;
  t->weighted = weightedPlain;
}

void alphaFetchInit(plat::CpuLevel level, alpha_fetch_routines* t) {
  // The plain members go in first so that both pointers are set at any level; the SSE2 call then
  // replaces them.
  alphaFetchInitPlain(t);
  if (level >= plat::CpuLevel::SSE2) alphaFetchInitSse2(t);
}

const alpha_fetch_routines& alphaFetchRoutines() {
  static const alpha_fetch_routines table = [] {
    alpha_fetch_routines t;
    alphaFetchInit(plat::cpuLevel(), &t);
    return t;
  }();
  return table;
}

const map_fetch_table& alpha_plane_fetch_table() {
  // Filled by position: pitchFilter<H> is slot 5 + H and tableFilter<H> slot 13 + H, so inserting
  // an entry shifts the ones after it.
  static const map_fetch_table t = {{
      leftPad,        rightPad,       rowCopy,        rowCopy,        areaSum,
      bilinear,       pitchFilter<1>, pitchFilter<2>, pitchFilter<3>, pitchFilter<4>,
      pitchFilter<5>, pitchFilter<6>, pitchFilter<7>, pitchFilter<8>, tableFilter<1>,
      tableFilter<2>, tableFilter<3>, tableFilter<4>, tableFilter<5>, tableFilter<6>,
      tableFilter<7>, tableFilter<8>, nullptr,
  }};
  return t;
}

}  // namespace warp
