// The two RGBQ fetch tables. Every slot from 2 on fetches the whole pixels
// src_first up to src_end from line pixel pad_left on, four words a pixel;
// slots 0 and 1 repeat the outermost pixel into the pads. The bytes of a
// pixel are independent channels, so the filters are the YUY2 line
// routines run over four bytes a pixel.
#include "rgbq_fetch.h"

#include <algorithm>
#include <cstddef>

#include "yuy2_fetch.h"

namespace warp {
namespace {

// Fills the colour line, and in the second table also the alpha line, with one vertically filtered
// source span for each call. Both tables use the same slot numbers, and each entry takes
// everything it needs from the line context and the segment. The row slots write from pad_left on;
// the two pad slots then copy outermost pixels that must already be there. The second table
// multiplies every channel by the alpha plane before weighting the rows. Its pixel work goes
// mostly through a routine table with plain and SSE2 members.
struct Span {
  int16_t* dst;    // colour line at pad_left
  int16_t* alpha;  // alpha line at pad_left
  int32_t first;   // source pixel
  int32_t n;       // pixels
  int32_t bytes() const { return 4 * n; }
};

// Colour advances four words a pixel and alpha one, so the two pointers are offset differently. n
// can be zero or negative for an empty segment, and it is checked before any pixel is processed.
inline Span span(const map_line_context* c, const map_segment* s) {
  return {c->colour_line + 4 * s->pad_left, c->alpha_line + s->pad_left, s->src_first,
          s->src_end - s->src_first};
}
inline const uint8_t* rowAt(const map_line_context* c, int k, int32_t first) {
  return c->src_rows[map_row_entry(k)] + 4 * static_cast<ptrdiff_t>(first);
}
// A coefficient row holds 16 taps, and the tap for row offset k is at index 7 + k. Here v_phase is
// a row number, unlike in the bilinear slots, where it is a 16-bit fraction.
inline const int16_t* vrow(const map_line_context* c) { return c->v_coef + 16 * c->v_phase; }

// ---- rgbq_fetch_table ----

void leftPad(const map_line_context* c, const map_segment* s) {
  const int32_t p = s->pad_left;
  int16_t* l = c->colour_line;
  // Reads line pixel pad_left, so the row slot must run before this one.
  for (int32_t i = 0; i < p; ++i) std::copy_n(l + 4 * p, 4, l + 4 * i);
}

void rightPad(const map_line_context* c, const map_segment* s) {
  // last_index counts line pixels, not source pixels; the r entries after it receive its colour.
  const int32_t q = s->last_index, r = s->pad_right;
  int16_t* l = c->colour_line;
  for (int32_t i = 1; i <= r; ++i) std::copy_n(l + 4 * q, 4, l + 4 * (q + i));
}

void rowCopy(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n > 0) fetch_line_copy(sp.dst, rowAt(c, 0, sp.first), sp.bytes(), 0);
}

void areaSum(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const uint8_t* r = rowAt(c, 0, sp.first);
  // The rows weigh f, then k times m, then g. With k = 0 and g = 0 only one row is covered, so it
  // is copied and f is not used; the other branches pick the sum for two, three or more rows.
  const int32_t k = c->area_middle, f = c->area_first, m = c->area_full, g = c->area_last;
  if (k == 0 && g == 0)
    fetch_line_copy(sp.dst, r, sp.bytes(), 0);
  else if (k == 0)
    fetch_line_sum2(sp.dst, r, c->src_pitch, sp.bytes(), f, g);
  else if (k == 1)
    fetch_line_sum3(sp.dst, r, c->src_pitch, sp.bytes(), f, g, m);
  else
    fetch_line_sumn(sp.dst, r, c->src_pitch, sp.bytes(), f, g, m, k);
}

void bilinear(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  // A 16-bit fraction becomes a Q14 weight for the lower row: 32768 gives 8192 for each row.
  // Fractions below 4 give weight 0 and take the copy, which needs no second row.
  const int32_t w = c->v_phase >> 2;
  if (w == 0)
    fetch_line_copy(sp.dst, rowAt(c, 0, sp.first), sp.bytes(), 0);
  else
    fetch_line_sum2(sp.dst, rowAt(c, 0, sp.first), c->src_pitch, sp.bytes(), 16384 - w, w);
}

void twoTap(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  // Indices 7 and 8 are the taps of row offsets 0 and 1.
  fetch_line_sum2(sp.dst, rowAt(c, 0, sp.first), c->src_pitch, sp.bytes(), t[7], t[8]);
}

template <int H>
void pitchFilter(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  // Only the address of row 0 and the pitch are passed, so the rows around it must lie evenly
  // spaced in memory.
  if (sp.n > 0)
    fetchRoutines().filter[H](sp.dst, rowAt(c, 0, sp.first), c->src_pitch, sp.bytes(), vrow(c));
}

// Row-table form: one pointer a row, the low 16 bits of each shifted sum.
template <int H>
void tableFilter(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  const uint8_t* rows[2 * H];
  int nonzero = 0, only = 0;
  for (int k = 1 - H; k <= H; ++k) {
    rows[k + H - 1] = rowAt(c, k, sp.first);
    // The offset kept in only is the last nonzero one, so it is meaningful just when the count
    // ends at 1.
    if (t[7 + k] != 0) ++nonzero, only = k;
  }
  // A single tap never leaves 16 bits, so the saturating routine agrees.
  if (nonzero == 1)
    return fetchRoutines().scale(sp.dst, rows[only + H - 1], sp.bytes(), t[7 + only]);
  // The tap of the topmost row, offset 1 - H, is t[8 - H]: for H = 2 the four taps start at t[6].
  fetchRoutines().rows(sp.dst, rows, t + 8 - H, 2 * H, sp.bytes());
}

// Bytes 0 and 2 of a pixel take the edge rule, bytes 1 and 3 the linear
// one: the pixel is two byte pairs.
void edgeAdaptive(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  // The length is given in byte pairs, two for each pixel, not in bytes as in the other slots.
  if (sp.n > 0)
    fetch_line_edge_adaptive(sp.dst, rowAt(c, 0, sp.first), c->src_pitch, 2 * sp.n, c->v_phase);
}

// ---- rgbq_premul_fetch_table ----

inline int32_t alphaSample(uint16_t a) { return std::min<int32_t>(a, kRgbqPremulAlphaMax); }
inline int16_t sat16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// The pitch is in bytes while the rows are uint16_t pointers, so it is halved to count samples.
inline int32_t alphaPitch(const map_line_context* c) { return c->src_alpha_pitch >> 1; }
inline const uint16_t* alphaAt(const map_line_context* c, int k, int32_t first) {
  return c->src_alpha_rows[map_row_entry(k)] + first;
}

void premulLeftPad(const map_line_context* c, const map_segment* s) {
  leftPad(c, s);
  const int32_t p = s->pad_left;
  // The alpha line needs its own pass because leftPad touches the colour line alone; entry
  // pad_left must be filled here too.
  for (int32_t i = 0; i < p; ++i) c->alpha_line[i] = c->alpha_line[p];
}

void premulRightPad(const map_line_context* c, const map_segment* s) {
  rightPad(c, s);
  const int32_t q = s->last_index, r = s->pad_right;
  for (int32_t i = 1; i <= r; ++i) c->alpha_line[q + i] = c->alpha_line[q];
}

void premulCopy(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  // No check of n is needed here, because rgbq_premul_line_copy ignores counts below 1.
  rgbq_premul_line_copy(sp.dst, sp.alpha, rowAt(c, 0, sp.first), alphaAt(c, 0, sp.first), sp.n);
}

// Rows 0 to k + 1 at the pitch, weighted f, m (k times) and g; the sums
// stay inside 32 bits since the weights are positive and add up to 16384,
// but are kept in 64 bits for any caller.
void premulAreaRows(const map_line_context* c, const Span& sp) {
  const int32_t k = c->area_middle;
  const uint8_t* r0 = rowAt(c, 0, sp.first);
  const uint16_t* a0 = alphaAt(c, 0, sp.first);
  const ptrdiff_t pitch = c->src_pitch, apitch = alphaPitch(c);
  for (int32_t x = 0; x < sp.n; ++x) {
    int64_t sc[4] = {0, 0, 0, 0}, sa = 0;
    for (int32_t i = 0; i <= k + 1; ++i) {
      // For k = 2 the four rows weigh f, m, m, g.
      const int32_t w = i == 0 ? c->area_first : i <= k ? c->area_full : c->area_last;
      const uint8_t* b = r0 + i * pitch + 4 * x;
      const int32_t a = alphaSample(a0[i * apitch + x]);
      // The product is floored for each row before it is weighted, as in the plain routines below;
      // flooring once after the sum would give other low bits.
      for (int ch = 0; ch < 4; ++ch) sc[ch] += int64_t(w) * ((b[ch] * a) >> 7);
      sa += int64_t(w) * a;
    }
    for (int ch = 0; ch < 4; ++ch) sp.dst[4 * x + ch] = sat16(sc[ch] >> 14);
    // Shifting by 12 instead of 14 leaves alpha four times its source value, the scale the copy
    // writes: 2048 at total weight 16384 becomes 8192.
    sp.alpha[x] = sat16(sa >> 12);
  }
}

void premulArea(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int32_t k = c->area_middle, f = c->area_first, m = c->area_full, g = c->area_last;
  const uint8_t* r = rowAt(c, 0, sp.first);
  const uint16_t* a = alphaAt(c, 0, sp.first);
  if (k == 0 && g == 0) {
    rgbq_premul_line_copy(sp.dst, sp.alpha, r, a, sp.n);
  } else if (k == 0) {
    rgbq_premul_line_sum2(sp.alpha, alphaPitch(c), sp.dst, r, c->src_pitch, a, sp.n, f, g);
  } else if (k == 1) {
    // Weights go in row order, top to bottom, as pitched applies them.
    const int32_t w[3] = {f, m, g};
    rgbqPremulRoutines().pitched(sp.dst, sp.alpha, r, c->src_pitch, a, alphaPitch(c), sp.n, w, 3);
  } else {
    premulAreaRows(c, sp);
  }
}

void premulBilinear(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int32_t w = c->v_phase >> 2;
  // The weights are those of bilinear, so colour and alpha planes move by the same fraction of a
  // line.
  if (w == 0)
    rgbq_premul_line_copy(sp.dst, sp.alpha, rowAt(c, 0, sp.first), alphaAt(c, 0, sp.first), sp.n);
  else
    rgbq_premul_line_sum2(sp.alpha, alphaPitch(c), sp.dst, rowAt(c, 0, sp.first), c->src_pitch,
                          alphaAt(c, 0, sp.first), sp.n, 16384 - w, w);
}

void premulTwoTap(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  rgbq_premul_line_sum2(sp.alpha, alphaPitch(c), sp.dst, rowAt(c, 0, sp.first), c->src_pitch,
                        alphaAt(c, 0, sp.first), sp.n, t[7], t[8]);
}

template <int H>
void premulPitchFilter(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  int32_t w[2 * H];
  for (int i = 0; i < 2 * H; ++i) w[i] = t[8 - H + i];
  // The routine counts rows from the topmost, so both base pointers move up by H - 1 rows: one row
  // for H = 2. The signed pointer-sized k0 keeps the negative offsets valid for both pitches.
  const ptrdiff_t k0 = 1 - H;
  rgbqPremulRoutines().pitched(sp.dst, sp.alpha, rowAt(c, 0, sp.first) + k0 * c->src_pitch,
                               c->src_pitch, alphaAt(c, 0, sp.first) + k0 * alphaPitch(c),
                               alphaPitch(c), sp.n, w, 2 * H);
}

// Row-table form: colour words keep the low 16 bits of the shifted sum;
// the alpha word saturates, so that an alpha beyond range never reads as
// transparent.
template <int H>
void premulTableFilter(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  for (int32_t x = 0; x < sp.n; ++x) {
    int32_t sc[4] = {0, 0, 0, 0}, sa = 0;
    for (int k = 1 - H; k <= H; ++k) {
      const int32_t w = t[7 + k];
      // Each row is looked up by its own entry, so rows need not lie a pitch apart, as they must
      // in premulPitchFilter.
      const uint8_t* b = rowAt(c, k, sp.first) + 4 * x;
      const int32_t a = alphaSample(alphaAt(c, k, sp.first)[x]);
      for (int ch = 0; ch < 4; ++ch) sc[ch] += w * ((b[ch] * a) >> 7);
      sa += w * a;
    }
    for (int ch = 0; ch < 4; ++ch) sp.dst[4 * x + ch] = static_cast<int16_t>(sc[ch] >> 14);
    sp.alpha[x] = sat16(sa >> 12);
  }
}

// ---- plain members of the routine table ----

void copyPlain(int16_t* colour, int16_t* alpha, const uint8_t* row, const uint16_t* arow,
               int32_t pixels) {
  for (int32_t x = 0; x < pixels; ++x) {
    const int32_t a = alphaSample(arow[x]);
    // The shift by 7 fixes the scale: byte 200 with alpha 2048 gives 3200. The filtered paths use
    // the same product, so a copied row matches a filtered one in scale.
    for (int ch = 0; ch < 4; ++ch)
      colour[4 * x + ch] = static_cast<int16_t>((row[4 * x + ch] * a) >> 7);
    alpha[x] = static_cast<int16_t>(4 * a);
  }
}

// Row i is i pitches below row0, with apitch counted in samples. The sums are 64-bit and saturate
// only at the end, so negative taps may push a partial sum out of range and later rows bring it
// back.
void pitchedPlain(int16_t* colour, int16_t* alpha, const uint8_t* row0, int32_t pitch,
                  const uint16_t* arow0, int32_t apitch, int32_t pixels, const int32_t* w,
                  int count) {
  for (int32_t x = 0; x < pixels; ++x) {
    int64_t sc[4] = {0, 0, 0, 0}, sa = 0;
    for (int i = 0; i < count; ++i) {
      // Only the low 16 bits of a weight count, read as signed: 16384 passes unchanged, but 32768
      // would act as -32768.
      const int32_t wi = static_cast<int16_t>(w[i]);
      const uint8_t* b = row0 + static_cast<ptrdiff_t>(i) * pitch + 4 * x;
      const int32_t a = alphaSample(arow0[static_cast<ptrdiff_t>(i) * apitch + x]);
      for (int ch = 0; ch < 4; ++ch) sc[ch] += int64_t(wi) * ((b[ch] * a) >> 7);
      sa += int64_t(wi) * a;
    }
    for (int ch = 0; ch < 4; ++ch) colour[4 * x + ch] = sat16(sc[ch] >> 14);
    alpha[x] = sat16(sa >> 12);
  }
}

}  // namespace

void rgbq_premul_line_copy(int16_t* colour, int16_t* alpha, const uint8_t* row,
                           const uint16_t* arow, int32_t pixels) {
  if (pixels > 0) rgbqPremulRoutines().copy(colour, alpha, row, arow, pixels);
}

// The alpha arguments come before the colour ones here, the reverse of pitched, and apitch is in
// samples. w0 weighs row0 and w1 the row one pitch below it.
void rgbq_premul_line_sum2(int16_t* alpha, int32_t apitch, int16_t* colour, const uint8_t* row0,
                           int32_t pitch, const uint16_t* arow0, int32_t pixels, int32_t w0,
                           int32_t w1) {
  if (pixels <= 0) return;
  const int32_t w[2] = {w0, w1};
  rgbqPremulRoutines().pitched(colour, alpha, row0, pitch, arow0, apitch, pixels, w, 2);
}

void rgbqPremulInitPlain(rgbq_premul_routines* t) {
  t->copy = copyPlain;
  t->pitched = pitchedPlain;
}

// The plain members go in first so that the SSE2 call can replace them; below that level they
// stay.
void rgbqPremulInit(plat::CpuLevel level, rgbq_premul_routines* t) {
  rgbqPremulInitPlain(t);
  if (level >= plat::CpuLevel::SSE2) rgbqPremulInitSse2(t);
}

// The CPU level is read once, on the first call, and the same table is returned from then on.
const rgbq_premul_routines& rgbqPremulRoutines() {
  static const rgbq_premul_routines table = [] {
    rgbq_premul_routines t;
    rgbqPremulInit(plat::cpuLevel(), &t);
    return t;
  }();
  return table;
}

// The order is the slot numbering: the pitch filter of half count H is slot H + 5 (7 to 13), the
// row-table filter slot H + 13 (14 to 21), and the edge rule slot 22. Moving an entry changes what
// a slot number selects.
const map_fetch_table& rgbq_fetch_table() {
  static const map_fetch_table t = {{
      leftPad,        rightPad,       rowCopy,        rowCopy,        areaSum,
      bilinear,       twoTap,         pitchFilter<2>, pitchFilter<3>, pitchFilter<4>,
      pitchFilter<5>, pitchFilter<6>, pitchFilter<7>, pitchFilter<8>, tableFilter<1>,
      tableFilter<2>, tableFilter<3>, tableFilter<4>, tableFilter<5>, tableFilter<6>,
      tableFilter<7>, tableFilter<8>, edgeAdaptive,
  }};
  return t;
}

// Slots match rgbq_fetch_table one for one, except that 22 is null: the edge rule has no
// premultiplied form, so that slot must not be called through this table.
const map_fetch_table& rgbq_premul_fetch_table() {
  static const map_fetch_table t = {{
      premulLeftPad,
      premulRightPad,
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
