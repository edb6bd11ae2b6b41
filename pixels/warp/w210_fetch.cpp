// The two W210 fetch tables. Every slot from 2 on fetches the pixels
// src_first up to src_end rounded up to a whole pair, from line pixel
// pad_left on; slots 0 and 1 are the YUY2 tables' extension routines, which
// see only line words.
#include "w210_fetch.h"

#include <algorithm>
#include <cstddef>

#include "yuy2_fetch.h"

namespace warp {
namespace {

// Both line pointers already stand past the left padding, so the fetches index them from 0. The
// source side stays a pixel number, because a colour row holds two words a pixel and an alpha row
// one.
struct Span {
  int16_t* dst;    // colour line at pad_left
  int16_t* alpha;  // alpha line at pad_left
  int32_t first;   // source pixel
  int32_t n;       // pixels, even
};

// The end is rounded up to a pair and src_first is taken as it is, so it has to be even for n to
// be even. Pixels 4 up to 9 give 10 − 4 = 6; an empty segment from 4 to 4 gives 0, which the
// fetches test before they form a row pointer.
inline Span span(const map_line_context* c, const map_segment* s) {
  return {c->colour_line + 2 * s->pad_left, c->alpha_line + s->pad_left, s->src_first,
          ((s->src_end + 1) & ~1) - s->src_first};
}
// k is a row offset from the current line and goes through the context's row table, so
// neighbouring offsets need not lie one pitch apart in memory.
inline const uint16_t* row(const map_line_context* c, int k, int32_t first) {
  return reinterpret_cast<const uint16_t*>(c->src_rows[map_row_entry(k)]) +
         2 * static_cast<ptrdiff_t>(first);
}
// Halved because the row pointers step in 16-bit words.
inline int32_t pitchWords(const map_line_context* c) { return c->src_pitch / 2; }
// Sixteen taps a phase, with tap 7 + k belonging to row offset k. v_phase is a row number of the
// bank here, whereas the bilinear fetches read it as a fraction.
inline const int16_t* vrow(const map_line_context* c) { return c->v_coef + 16 * c->v_phase; }
inline int16_t sat16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// ---- w210_fetch_table ----

void rowCopy(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n > 0) w210_line_copy(sp.dst, row(c, 0, sp.first), 2 * sp.n, 16384);
}

// area_middle counts the full-weight rows between the first and the last, and picks the cheapest
// routine that covers them. The sums take their weights as first, last, middle, not in row order.
void areaSum(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const uint16_t* r = row(c, 0, sp.first);
  const int32_t k = c->area_middle, f = c->area_first, m = c->area_full, g = c->area_last;
  const int32_t p = pitchWords(c);
  // A single row needs no sum. The copy does not read the weight it is given, so the row goes out
  // at full strength whatever f holds.
  if (k == 0 && g == 0)
    w210_line_copy(sp.dst, r, 2 * sp.n, f);
  else if (k == 0)
    w210_line_sum2(sp.dst, r, p, 2 * sp.n, f, g);
  else if (k == 1)
    w210_line_sum3(sp.dst, r, p, 2 * sp.n, f, g, m);
  else
    w210_line_sumn(sp.dst, r, p, 2 * sp.n, f, g, m, k);
}

void bilinear(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  // Drops the fraction to the 14-bit weight scale: v_phase 40000 gives w = 10000 for the next row
  // and 6384 for this one. Phases 0 to 3 give 0 and take the copy, which leaves the next row
  // unread.
  const int32_t w = c->v_phase >> 2;
  if (w == 0)
    w210_line_copy(sp.dst, row(c, 0, sp.first), 2 * sp.n, 16384);
  else
    w210_line_sum2(sp.dst, row(c, 0, sp.first), pitchWords(c), 2 * sp.n, 16384 - w, w);
}

// Two taps are a two-row sum with signed weights.
void twoTap(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  // Taps 7 and 8 are the weights of this row and the next.
  w210FetchRoutines().sum2(sp.dst, row(c, 0, sp.first), pitchWords(c), 2 * sp.n, t[7], t[8]);
}

// The one non-zero tap of a row that has only one (as at phase 0 of a 1:1
// map), or -8.
template <int H>
int loneTap(const int16_t* t) {
  // The marker −8 cannot be mistaken for an offset, since offsets start at 1 − H, which is −7 at
  // the largest H of 8.
  int nonzero = 0, only = -8;
  for (int k = 1 - H; k <= H; ++k)
    if (t[7 + k] != 0) ++nonzero, only = k;
  // A row of zeros also returns −8 and so runs through the full filter, which yields zeros.
  return nonzero == 1 ? only : -8;
}

// A single tap is a two-row sum of one row with itself, the second weight
// 0: the same saturated words for a fraction of the reads.
inline void scaleRow(int16_t* dst, const uint16_t* r, int32_t words, int16_t tap) {
  // Pitch 0 makes the second row the first one again, so no neighbouring row is touched.
  w210FetchRoutines().sum2(dst, r, 0, words, tap, 0);
}

// Reaches its rows by stepping the pitch from row 0, so rows 1 − H to H must all lie evenly spaced
// in memory. H starts at 2 because the routine table has no filter below that.
template <int H>
void pitchFilter(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  if (const int k = loneTap<H>(t); k != -8)
    return scaleRow(sp.dst, row(c, 0, sp.first) + k * static_cast<ptrdiff_t>(pitchWords(c)),
                    2 * sp.n, t[7 + k]);
  w210FetchRoutines().filter[H](sp.dst, row(c, 0, sp.first), pitchWords(c), 2 * sp.n, t);
}

// Row-table form, for the rows near the picture's edges: one word a step,
// saturated like the pitch-stepped form so that both agree on any word.
template <int H>
void tableFilter(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  // The lone row is looked up in the row table, not stepped to, since the pitch may not lead to it
  // here.
  if (const int k = loneTap<H>(t); k != -8)
    return scaleRow(sp.dst, row(c, k, sp.first), 2 * sp.n, t[7 + k]);
  const uint16_t* rows[2 * H];
  for (int k = 1 - H; k <= H; ++k) rows[k + H - 1] = row(c, k, sp.first);
  for (int32_t j = 0; j < 2 * sp.n; ++j) {
    // One product fits 32 bits, but up to 16 of them can pass that range, so the sum is 64 bits
    // wide.
    int64_t acc = 0;
    for (int k = 1 - H; k <= H; ++k) acc += t[7 + k] * std::min<int32_t>(rows[k + H - 1][j], 32767);
    // Taps that total 16384 leave a gain of 8 after the shift: a flat 500 becomes 500 · 16384 >>
    // 11 = 4000.
    sp.dst[j] = sat16(acc >> 11);
  }
}

// ---- w210_premul_fetch_table ----

// Up to 18 weighted rows of colour and alpha (the area path of three rows
// goes through here too; more rows are summed row by row below).
struct PremulRows {
  // Sixteen entries hold the 2H rows of the longest filter, H = 8.
  const uint16_t* row[16];
  const uint16_t* alpha[16];
  int32_t weight[16];
  int count = 0;
  // The count is not checked here, so callers must add 16 rows at most.
  void add(const uint16_t* r, const uint16_t* a, int32_t w) {
    row[count] = r;
    alpha[count] = a;
    weight[count] = w;
    ++count;
  }
};

// The premultiplied sample, floored: (s − level)·a / 512.
inline int64_t premul(int32_t s, int32_t level, int32_t a) { return (int64_t(s - level) * a) >> 9; }

struct PairSum {
  int64_t y0 = 0, u = 0, y1 = 0, v = 0, a0 = 0, a1 = 0;
  // Premultiplying floors before the weight is applied, so weighting first would change low bits.
  // Both chroma words use the even pixel's alpha, as the pair shares one chroma sample.
  void add(const uint16_t* b, const uint16_t* a, int32_t w) {
    const int32_t al0 = a[0], al1 = a[1];
    y0 += w * premul(b[0], 64, al0);
    u += w * premul(b[1], 512, al0);
    y1 += w * premul(b[2], 64, al1);
    v += w * premul(b[3], 512, al0);
    a0 += int64_t(w) * al0;
    a1 += int64_t(w) * al1;
  }
  // Colour and alpha past the supported range saturate instead of wrapping.
  void store(int16_t* colour, int16_t* alpha) const {
    // The levels 64 and 512 come back multiplied by 8. With weight 16384 and alpha 4096, luma 940
    // gives 876 · 8 + 512 = 7520, just what the plain copy makes of it, and the alpha word is
    // 16384.
    colour[0] = sat16((y0 >> 14) + 512);
    colour[1] = sat16((u >> 14) + 4096);
    colour[2] = sat16((y1 >> 14) + 512);
    colour[3] = sat16((v >> 14) + 4096);
    alpha[0] = sat16(a0 >> 12);
    alpha[1] = sat16(a1 >> 12);
  }
};

void premulSum(const PremulRows& rs, int16_t* colour, int16_t* alpha, int32_t pixels) {
  for (int32_t x = 0; x < pixels; x += 2) {
    PairSum p;
    // The cast keeps the low 16 bits of a weight as a signed number, so 65535 counts as −1.
    for (int i = 0; i < rs.count; ++i)
      p.add(rs.row[i] + 2 * x, rs.alpha[i] + x, static_cast<int16_t>(rs.weight[i]));
    p.store(colour + 2 * x, alpha + x);
  }
}

inline int32_t alphaPitch(const map_line_context* c) { return c->src_alpha_pitch / 2; }
// One alpha sample a pixel, hence first is not doubled as it is for colour.
inline const uint16_t* alphaRow(const map_line_context* c, int k, int32_t first) {
  return c->src_alpha_rows[map_row_entry(k)] + first;
}

void premulCopy(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n > 0)
    w210_premul_line_copy(sp.n, sp.dst, row(c, 0, sp.first), sp.alpha, alphaRow(c, 0, sp.first));
}

void premulArea(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int32_t k = c->area_middle, g = c->area_last;
  const uint16_t* r = row(c, 0, sp.first);
  const uint16_t* a = alphaRow(c, 0, sp.first);
  const int32_t p = pitchWords(c), ap = alphaPitch(c);
  if (k == 0 && g == 0) return w210_premul_line_copy(sp.n, sp.dst, r, sp.alpha, a);
  if (k == 0) return w210_premul_line_sum2(sp.dst, sp.n, r, p, sp.alpha, a, ap, c->area_first, g);
  // Any number of middle rows: one 64-bit sum a sample, row by row.
  for (int32_t x = 0; x < sp.n; x += 2) {
    PairSum ps;
    // Row 0 takes the first weight, rows 1 to k the full one and row k + 1 the last.
    for (int32_t i = 0; i <= k + 1; ++i) {
      const int32_t w = i == 0 ? c->area_first : i <= k ? c->area_full : g;
      // Skipping a zero weight also keeps the row from being read, which matters for the last one
      // when the area ends on a row boundary.
      if (w != 0)
        ps.add(r + i * static_cast<ptrdiff_t>(p) + 2 * x, a + i * static_cast<ptrdiff_t>(ap) + x,
               w);
    }
    ps.store(sp.dst + 2 * x, sp.alpha + x);
  }
}

void premulBilinear(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  // Same weight scale as the bilinear fetch without alpha.
  const int32_t w = c->v_phase >> 2;
  const uint16_t* r = row(c, 0, sp.first);
  const uint16_t* a = alphaRow(c, 0, sp.first);
  if (w == 0)
    w210_premul_line_copy(sp.n, sp.dst, r, sp.alpha, a);
  else
    w210_premul_line_sum2(sp.dst, sp.n, r, pitchWords(c), sp.alpha, a, alphaPitch(c), 16384 - w, w);
}

void premulTwoTap(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  w210_premul_line_sum2(sp.dst, sp.n, row(c, 0, sp.first), pitchWords(c), sp.alpha,
                        alphaRow(c, 0, sp.first), alphaPitch(c), t[7], t[8]);
}

template <int H>
void premulPitchFilter(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  const uint16_t* r = row(c, 0, sp.first);
  const uint16_t* a = alphaRow(c, 0, sp.first);
  PremulRows rs;
  // Colour and alpha step by their own pitches but share k, which keeps each alpha row beside its
  // colour row. Zero taps are passed on as well; there is no lone-tap shortcut here.
  for (int k = 1 - H; k <= H; ++k)
    rs.add(r + k * static_cast<ptrdiff_t>(pitchWords(c)),
           a + k * static_cast<ptrdiff_t>(alphaPitch(c)), t[7 + k]);
  w210FetchRoutines().premul_rows(rs.row, rs.alpha, rs.weight, rs.count, sp.dst, sp.alpha, sp.n);
}

template <int H>
void premulTableFilter(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  PremulRows rs;
  // Only the way the rows are found differs from the pitch-stepped form; both end in the same
  // routine, so equal rows and taps give equal words.
  for (int k = 1 - H; k <= H; ++k) rs.add(row(c, k, sp.first), alphaRow(c, k, sp.first), t[7 + k]);
  w210FetchRoutines().premul_rows(rs.row, rs.alpha, rs.weight, rs.count, sp.dst, sp.alpha, sp.n);
}

}  // namespace

void w210PremulCopyPlain(int32_t pixels, int16_t* colour, const uint16_t* src, int16_t* alpha,
                         const uint16_t* arow) {
  for (int32_t x = 0; x < pixels; x += 2) {
    PairSum p;
    // Weight 16384 is undone exactly by the shift of 14 in store, so one row passes with no second
    // rounding loss.
    p.add(src + 2 * x, arow + x, 16384);
    p.store(colour + 2 * x, alpha + x);
  }
}

void w210PremulSum2Plain(int16_t* colour, int32_t pixels, const uint16_t* row0, int32_t pitch,
                         int16_t* alpha, const uint16_t* arow0, int32_t apitch, int32_t w0,
                         int32_t w1) {
  PremulRows rs;
  rs.add(row0, arow0, w0);
  rs.add(row0 + pitch, arow0 + apitch, w1);
  premulSum(rs, colour, alpha, pixels);
}

void w210PremulRowsPlain(const uint16_t* const* rows, const uint16_t* const* alpha,
                         const int32_t* weights, int32_t count, int16_t* colour, int16_t* alpha_out,
                         int32_t pixels) {
  PremulRows rs;
  // Copies the caller's arrays into the fixed-size set, so count must not exceed 16.
  for (int32_t i = 0; i < count; ++i) rs.add(rows[i], alpha[i], weights[i]);
  premulSum(rs, colour, alpha_out, pixels);
}

void w210_premul_line_copy(int32_t pixels, int16_t* colour, const uint16_t* src, int16_t* alpha,
                           const uint16_t* arow) {
  w210FetchRoutines().premul_copy(pixels, colour, src, alpha, arow);
}

void w210_premul_line_sum2(int16_t* colour, int32_t pixels, const uint16_t* row0, int32_t pitch,
                           int16_t* alpha, const uint16_t* arow0, int32_t apitch, int32_t w0,
                           int32_t w1) {
  w210FetchRoutines().premul_sum2(colour, pixels, row0, pitch, alpha, arow0, apitch, w0, w1);
}

// A slot's position is its meaning to whoever indexes the table, so entries must not move. After
// the pads come two copies, area, bilinear, two taps, pitch-stepped filters for H = 2 to 8 and
// row-table filters for H = 1 to 8.
const map_fetch_table& w210_fetch_table() {
  static const map_fetch_table t = {{
      yuy2_fetch_left_pad,
      yuy2_fetch_right_pad,
      rowCopy,
      rowCopy,
      areaSum,
      bilinear,
      twoTap,
      pitchFilter<2>,
      pitchFilter<3>,
      pitchFilter<4>,
      pitchFilter<5>,
      pitchFilter<6>,
      pitchFilter<7>,
      pitchFilter<8>,
      tableFilter<1>,
      tableFilter<2>,
      tableFilter<3>,
      tableFilter<4>,
      tableFilter<5>,
      tableFilter<6>,
      tableFilter<7>,
      tableFilter<8>,
      nullptr,
  }};
  return t;
}

// Slot for slot the same order as the table without alpha, so one index selects matching work in
// either.
const map_fetch_table& w210_premul_fetch_table() {
  static const map_fetch_table t = {{
      yuy2_premul_left_pad,
      yuy2_premul_right_pad,
      premulCopy,
      premulCopy,
      premulArea,
      premulBilinear,
      premulTwoTap,
      premulPitchFilter<2>,
      premulPitchFilter<3>,
      premulPitchFilter<4>,
      premulPitchFilter<5>,
      premulPitchFilter<6>,
      premulPitchFilter<7>,
      premulPitchFilter<8>,
      premulTableFilter<1>,
      premulTableFilter<2>,
      premulTableFilter<3>,
      premulTableFilter<4>,
      premulTableFilter<5>,
      premulTableFilter<6>,
      premulTableFilter<7>,
      premulTableFilter<8>,
      nullptr,
  }};
  return t;
}

}  // namespace warp
