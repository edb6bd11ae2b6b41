// The two YUY2 fetch tables. Every slot from 2 on fetches the pixels
// src_first up to src_end rounded up to a whole pair, from line pixel
// pad_left on; slots 0 and 1 extend the line past the picture's edges.
#include "yuy2_fetch.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "filter_bank.h"

namespace warp {
namespace {

// Turns packed 8-bit 4:2:2 source rows into 16-bit line words, blending them vertically in the way
// the chosen table slot says. A fetch slot works out its Span, does nothing if that is empty, and
// otherwise feeds source rows and weights to a line routine that writes from pad_left on. The pad
// slots have to run after it, since they repeat the outermost words it wrote. The premultiplying
// slots pair an alpha row with each colour row and fill the alpha line as well. Results pass
// between steps through the context's line buffers.
struct Span {
  int16_t* dst;    // colour line at pad_left
  int16_t* alpha;  // alpha line at pad_left
  int32_t first;   // source pixel
  int32_t n;       // pixels, even
};

// The colour line holds two words a pixel and the alpha line one, hence the doubled pad_left.
// Rounding src_end up completes the last four-byte group: src_first 4 and src_end 9 give 10 − 4 =
// 6 pixels. The count is even only if src_first is even, which the pairwise loops rely on.
inline Span span(const map_line_context* c, const map_segment* s) {
  return {c->colour_line + 2 * s->pad_left, c->alpha_line + s->pad_left, s->src_first,
          ((s->src_end + 1) & ~1) - s->src_first};
}
inline const uint8_t* row0(const map_line_context* c, int32_t first) {
  return c->src_rows[map_row_entry(0)] + 2 * static_cast<ptrdiff_t>(first);
}
// v_phase numbers a row of 16 taps here. Tap 7 belongs to source row 0 and tap 7 + k to row k.
inline const int16_t* vrow(const map_line_context* c) { return c->v_coef + 16 * c->v_phase; }

// ---- yuy2_fetch_table ----

}  // namespace

void yuy2_fetch_left_pad(const map_line_context* c, const map_segment* s) {
  const int32_t p = s->pad_left;
  if (p <= 0) return;
  int16_t* l = c->colour_line;
  // The first fetched pair starts at pixel p, so its V sits one pixel further on, at word 2p + 3.
  // With p = 4 this reads words 8, 9 and 11 and fills words 0 to 7.
  const int16_t y = l[2 * p], u = l[2 * p + 1], v = l[2 * p + 3];
  for (int32_t m = 0; m < (p + 1) / 2; ++m) {
    l[4 * m] = y;
    l[4 * m + 1] = u;
    l[4 * m + 2] = y;
    l[4 * m + 3] = v;
  }
}

void yuy2_fetch_right_pad(const map_line_context* c, const map_segment* s) {
  const int32_t r = s->pad_right, q = s->last_index;
  if (r <= 0) return;
  int16_t* l = c->colour_line;
  // last_index has to be the second pixel of a pair: its own chroma word is V, and U lies just
  // before its luma. For q = 7 that is Y at word 14, U at 13 and V at 15, with the padding
  // starting at word 16. An odd pad_right is rounded up, so 3 writes four pixels and the line
  // needs room for them.
  const int16_t y = l[2 * q], u = l[2 * q - 1], v = l[2 * q + 1];
  int16_t* out = l + 2 * (q + 1);
  for (int32_t m = 0; m < (r + 1) / 2; ++m) {
    out[4 * m] = y;
    out[4 * m + 1] = u;
    out[4 * m + 2] = y;
    out[4 * m + 3] = v;
  }
}

namespace {

void rowCopy(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n > 0) fetch_line_copy(sp.dst, row0(c, sp.first), 2 * sp.n, 0);
}

void areaSum(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const uint8_t* r = row0(c, sp.first);
  const int32_t k = c->area_middle, f = c->area_first, m = c->area_full, g = c->area_last;
  // With no middle rows and a zero last weight the first row is copied as it is, whatever
  // area_first holds, and no second row is involved. Otherwise k + 2 rows are summed. The routines
  // take the last weight before the middle one.
  if (k == 0 && g == 0)
    fetch_line_copy(sp.dst, r, 2 * sp.n, 0);
  else if (k == 0)
    fetch_line_sum2(sp.dst, r, c->src_pitch, 2 * sp.n, f, g);
  else if (k == 1)
    fetch_line_sum3(sp.dst, r, c->src_pitch, 2 * sp.n, f, g, m);
  else
    fetch_line_sumn(sp.dst, r, c->src_pitch, 2 * sp.n, f, g, m, k);
}

void bilinear(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  // In this slot v_phase is a fraction of 65536, not a tap row number. 32768 gives w = 8192, an
  // even split of the 16384 total; phases 0 to 3 give w = 0 and need one row only.
  const int32_t w = c->v_phase >> 2;
  if (w == 0)
    fetch_line_copy(sp.dst, row0(c, sp.first), 2 * sp.n, 0);
  else
    fetch_line_sum2(sp.dst, row0(c, sp.first), c->src_pitch, 2 * sp.n, 16384 - w, w);
}

void twoTap(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  fetch_line_sum2(sp.dst, row0(c, sp.first), c->src_pitch, 2 * sp.n, t[7], t[8]);
}

// The routine receives the whole 16-tap row rather than its 2H used taps. H must be 2 to 8, as
// filter[0] and filter[1] are unused.
template <int H>
void pitchFilter(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n > 0)
    fetchRoutines().filter[H](sp.dst, row0(c, sp.first), c->src_pitch, 2 * sp.n, vrow(c));
}

// Row-table form: one pointer a row; stores the low 16 bits, which equals
// the saturated word for every row the banks hold.
template <int H>
void tableFilter(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  const uint8_t* rows[2 * H];
  int nonzero = 0, only = 0;
  for (int k = 1 - H; k <= H; ++k) {
    // Each row comes from its own table entry, so rows need not lie a fixed pitch apart. Slot 0 of
    // the array is row 1 − H.
    rows[k + H - 1] = c->src_rows[map_row_entry(k)] + 2 * static_cast<ptrdiff_t>(sp.first);
    if (t[7 + k] != 0) ++nonzero, only = k;
  }
  // A single tap never leaves 16 bits, so the saturating routine agrees.
  if (nonzero == 1) return fetchRoutines().scale(sp.dst, rows[only + H - 1], 2 * sp.n, t[7 + only]);
  // t + 8 − H lines the first tap up with rows[0]: for H = 3 the taps are t[5] to t[10], on rows
  // −2 to +3.
  fetchRoutines().rows(sp.dst, rows, t + 8 - H, 2 * H, 2 * sp.n);
}

void edgeAdaptive(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n > 0) fetch_line_edge_adaptive(sp.dst, row0(c, sp.first), c->src_pitch, sp.n, c->v_phase);
}

// ---- yuy2_premul_fetch_table ----

// Up to 16 weighted rows of colour and alpha.
struct PremulRows {
  const uint8_t* row[16];
  const uint16_t* alpha[16];
  int32_t weight[16];
  int count = 0;
  // There is no bounds check, so a caller may add at most 16 rows; the largest filter, H = 8, uses
  // them all. Weights keep their low 16 bits as a signed number, so 49152 becomes −16384.
  void add(const uint8_t* r, const uint16_t* a, int32_t w) {
    row[count] = r;
    alpha[count] = a;
    weight[count] = static_cast<int16_t>(w);
    ++count;
  }
};

inline int16_t sat16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Works on whole pairs, so pixels must be even. Each row's product is shifted down before it is
// weighted, and moving that shift after the sum would change the rounding.
void premulSum(const PremulRows& rs, int16_t* colour, int16_t* alpha, int32_t pixels) {
  for (int32_t x = 0; x < pixels; x += 2) {
    int64_t sy0 = 0, su = 0, sy1 = 0, sv = 0, sa0 = 0, sa1 = 0;
    for (int i = 0; i < rs.count; ++i) {
      const uint8_t* b = rs.row[i] + 2 * x;
      const int32_t a0 = rs.alpha[i][x], a1 = rs.alpha[i][x + 1], w = rs.weight[i];
      // The level is taken off before the alpha multiply and put back after the sum, so zero alpha
      // yields the black and neutral words 512 and 4096. Luma 235 at alpha 4096 gives 219 · 4096
      // >> 7 = 7008; with weights totalling 16384 the word is 7520, or 235 · 32. Both chroma
      // samples use the even pixel's alpha.
      sy0 += int64_t(w) * (((b[0] - 16) * a0) >> 7);
      su += int64_t(w) * (((b[1] - 128) * a0) >> 7);
      sy1 += int64_t(w) * (((b[2] - 16) * a1) >> 7);
      sv += int64_t(w) * (((b[3] - 128) * a0) >> 7);
      sa0 += int64_t(w) * a0;
      sa1 += int64_t(w) * a1;
    }
    colour[2 * x] = sat16((sy0 >> 14) + 512);
    colour[2 * x + 1] = sat16((su >> 14) + 4096);
    colour[2 * x + 2] = sat16((sy1 >> 14) + 512);
    colour[2 * x + 3] = sat16((sv >> 14) + 4096);
    // With weights totalling 16384 the shift by 12 leaves four times the alpha sample: 4096
    // becomes 16384.
    alpha[x] = sat16(sa0 >> 12);
    alpha[x + 1] = sat16(sa1 >> 12);
  }
}

// The context's pitch is in bytes, while the alpha pointers step by 16-bit samples.
inline int32_t alphaPitch(const map_line_context* c) { return c->src_alpha_pitch / 2; }
inline const uint16_t* alphaRow0(const map_line_context* c, int32_t first) {
  return c->src_alpha_rows[map_row_entry(0)] + first;
}

}  // namespace

void yuy2_premul_left_pad(const map_line_context* c, const map_segment* s) {
  yuy2_fetch_left_pad(c, s);
  const int32_t p = s->pad_left;
  for (int32_t i = 0; i < p; ++i) c->alpha_line[i] = c->alpha_line[p];
}

void yuy2_premul_right_pad(const map_line_context* c, const map_segment* s) {
  yuy2_fetch_right_pad(c, s);
  // Rounded up like the colour padding, so that both lines are extended over the same pixels.
  const int32_t q = s->last_index, r = (s->pad_right + 1) & ~1;
  for (int32_t i = 1; i <= r; ++i) c->alpha_line[q + i] = c->alpha_line[q];
}

namespace {

// Rows at multiples of the pitch from entry 0, with the given weights.
void premulPitched(const map_line_context* c, const map_segment* s, int first_offset,
                   const int32_t* weights, int count) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  PremulRows rs;
  const uint8_t* r = row0(c, sp.first);
  const uint16_t* a = alphaRow0(c, sp.first);
  for (int i = 0; i < count; ++i) {
    const ptrdiff_t k = first_offset + i;
    // A negative k reaches rows above entry 0, so those rows must exist at the fixed pitch in both
    // the colour and the alpha image.
    rs.add(r + k * c->src_pitch, a + k * alphaPitch(c), weights[i]);
  }
  premulSum(rs, sp.dst, sp.alpha, sp.n);
}

void premulCopy(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n > 0) premul_line_copy(sp.dst, sp.alpha, row0(c, sp.first), alphaRow0(c, sp.first), sp.n);
}

void premulArea(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int32_t k = c->area_middle, g = c->area_last;
  const uint8_t* r = row0(c, sp.first);
  const uint16_t* a = alphaRow0(c, sp.first);
  if (k == 0 && g == 0) {
    premul_line_copy(sp.dst, sp.alpha, r, a, sp.n);
  } else if (k == 0) {
    // The alpha output comes before the colour output here, the reverse of premul_line_copy. Both
    // are int16_t pointers, so the compiler won't catch a swap.
    premul_line_sum2(r, sp.alpha, sp.dst, c->src_pitch, a, alphaPitch(c), sp.n, c->area_first, g);
  } else {
    // Any number of middle rows: one 64-bit sum a sample, row by row.
    for (int32_t x = 0; x < sp.n; x += 2) {
      int64_t sy0 = 0, su = 0, sy1 = 0, sv = 0, sa0 = 0, sa1 = 0;
      const uint8_t* rr = r;
      const uint16_t* aa = a;
      for (int32_t i = 0; i <= k + 1; ++i) {
        // For k = 3, row 0 takes the first weight, rows 1 to 3 the full weight and row 4 the last.
        // PremulRows can't serve here because k may exceed its 16 rows.
        const int32_t w = i == 0 ? c->area_first : i <= k ? c->area_full : g;
        // A zero weight skips the read as well as the sum, so a last row of no weight is not
        // touched.
        if (w != 0) {
          const uint8_t* b = rr + 2 * x;
          const int32_t a0 = aa[x], a1 = aa[x + 1];
          sy0 += int64_t(w) * (((b[0] - 16) * a0) >> 7);
          su += int64_t(w) * (((b[1] - 128) * a0) >> 7);
          sy1 += int64_t(w) * (((b[2] - 16) * a1) >> 7);
          sv += int64_t(w) * (((b[3] - 128) * a0) >> 7);
          sa0 += int64_t(w) * a0;
          sa1 += int64_t(w) * a1;
        }
        if (i <= k) {
          rr += c->src_pitch;
          aa += alphaPitch(c);
        }
      }
      sp.dst[2 * x] = sat16((sy0 >> 14) + 512);
      sp.dst[2 * x + 1] = sat16((su >> 14) + 4096);
      sp.dst[2 * x + 2] = sat16((sy1 >> 14) + 512);
      sp.dst[2 * x + 3] = sat16((sv >> 14) + 4096);
      sp.alpha[x] = sat16(sa0 >> 12);
      sp.alpha[x + 1] = sat16(sa1 >> 12);
    }
  }
}

void premulBilinear(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int32_t w = c->v_phase >> 2;
  // The copy equals a sum with weights 16384 and 0, but leaves the next row unread.
  if (w == 0)
    premul_line_copy(sp.dst, sp.alpha, row0(c, sp.first), alphaRow0(c, sp.first), sp.n);
  else
    premul_line_sum2(row0(c, sp.first), sp.alpha, sp.dst, c->src_pitch, alphaRow0(c, sp.first),
                     alphaPitch(c), sp.n, 16384 - w, w);
}

void premulTwoTap(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  premul_line_sum2(row0(c, sp.first), sp.alpha, sp.dst, c->src_pitch, alphaRow0(c, sp.first),
                   alphaPitch(c), sp.n, t[7], t[8]);
}

// Copies taps 8 − H to 7 + H, widened to the 32-bit weights premulPitched takes. For H = 2 these
// are t[6] to t[9] on rows −1 to +2.
template <int H>
void premulPitchFilter(const map_line_context* c, const map_segment* s) {
  const int16_t* t = vrow(c);
  int32_t w[2 * H];
  for (int i = 0; i < 2 * H; ++i) w[i] = t[8 - H + i];
  premulPitched(c, s, 1 - H, w, 2 * H);
}

// Unlike tableFilter, this saturates its sums and has no shortcut for a single tap.
template <int H>
void premulTableFilter(const map_line_context* c, const map_segment* s) {
  const Span sp = span(c, s);
  if (sp.n <= 0) return;
  const int16_t* t = vrow(c);
  PremulRows rs;
  for (int k = 1 - H; k <= H; ++k)
    rs.add(c->src_rows[map_row_entry(k)] + 2 * static_cast<ptrdiff_t>(sp.first),
           c->src_alpha_rows[map_row_entry(k)] + sp.first, t[7 + k]);
  premulSum(rs, sp.dst, sp.alpha, sp.n);
}

}  // namespace

// Edge-adaptive interpolation: the six-tap Lanczos-3 value held between the
// linear value and a slope carried on from the smooth side.
void fetch_line_edge_adaptive(int16_t* dst, const uint8_t* row, int32_t pitch_bytes, int32_t pairs,
                              int32_t phase) {
  const ptrdiff_t pitch = pitch_bytes;
  const int32_t phi = phase;
  const int16_t* t = kBankERows[0][phi];
  const uint8_t* r0 = row;
  constexpr int32_t T = 20;
  for (int32_t x = 0; x < pairs; ++x) {
    const uint8_t* b = r0 + 2 * x;
    int32_t y[6];  // offsets -2 .. +3
    // Reads all six rows at every phase, so two rows above and three below must be readable.
    for (int k = 0; k < 6; ++k) y[k] = b[(k - 2) * pitch];
    int32_t sum = 0;
    for (int k = 0; k < 6; ++k) sum += t[5 + k] * y[k];
    // Taps totalling 16384 put S on the scale of L, 32 a luma step.
    const int32_t S = sum >> 9;
    const int32_t L = 2 * ((16 - phi) * y[2] + phi * y[3]);
    const int32_t d1 = y[1] - y[0], d2 = y[2] - y[1], d3 = y[3] - y[2], d4 = y[4] - y[3],
                  d5 = y[5] - y[4];
    int32_t word;
    if ((std::abs(d1) < T && std::abs(d2) < T) || (std::abs(d4) < T && std::abs(d5) < T)) {
      // e1 carries the slope above on from row 0, and e2 carries the slope below back from row +1.
      // Lumas 100, 100, 104, 180, 180, 200 at phase 4 give L = 3936, e1 = 3360 and e2 = 5760; e1
      // is nearer, so S is held within 3360 to 3936.
      const int32_t e1 = 2 * (16 * y[2] + phi * d2);
      const int32_t e2 = 2 * (16 * y[3] - (16 - phi) * d4);
      const int32_t e = std::abs(e1 - L) < std::abs(e2 - L) ? e1 : e2;
      word = std::clamp(S, std::min(e, L), std::max(e, L));
    } else if (std::abs(d3) >= T) {
      word = S;
    } else if (std::abs(d2) < T) {
      // Here d1 is known to be steep, as the smooth test above failed. The filter value is used
      // only if d4 is steep in the same direction: d1 = 30, d4 = 25 takes S, while d1 = −30 takes
      // L.
      if (std::abs(d4) < T)
        word = L;
      else
        word = ((d4 > 0 && d1 >= T) || (d4 <= 0 && d1 <= -T)) ? S : L;
    } else {
      // The mirror case: if d4 is small then d5 must be steep, and it is compared with d2.
      if (std::abs(d4) >= T)
        word = S;
      else
        word = ((d2 > 0 && d5 >= T) || (d2 <= 0 && d5 <= -T)) ? S : L;
    }
    dst[2 * x] = static_cast<int16_t>(word);
    dst[2 * x + 1] = static_cast<int16_t>(2 * ((16 - phi) * b[1] + phi * b[pitch + 1]));
  }
}

void premul_line_copy(int16_t* colour, int16_t* alpha, const uint8_t* row, const uint16_t* arow,
                      int32_t pixels) {
  for (int32_t x = 0; x < pixels; x += 2) {
    const uint8_t* b = row + 2 * x;
    const int32_t a0 = arow[x], a1 = arow[x + 1];
    // Samples above 8191 saturate the words instead of wrapping them.
    colour[2 * x] = sat16((((b[0] - 16) * a0) >> 7) + 512);
    colour[2 * x + 1] = sat16((((b[1] - 128) * a0) >> 7) + 4096);
    colour[2 * x + 2] = sat16((((b[2] - 16) * a1) >> 7) + 512);
    colour[2 * x + 3] = sat16((((b[3] - 128) * a0) >> 7) + 4096);
    alpha[x] = sat16(int64_t(a0) << 2);
    alpha[x + 1] = sat16(int64_t(a1) << 2);
  }
}

void premul_line_sum2(const uint8_t* row0, int16_t* alpha, int16_t* colour, int32_t pitch,
                      const uint16_t* arow0, int32_t apitch, int32_t pixels, int32_t w0,
                      int32_t w1) {
  PremulRows rs;
  rs.add(row0, arow0, w0);
  rs.add(row0 + pitch, arow0 + apitch, w1);
  premulSum(rs, colour, alpha, pixels);
}

const map_fetch_table& yuy2_fetch_table() {
  // The position is the slot number, so the order must not change: pitchFilter<H> sits at 5 + H
  // and tableFilter<H> at 13 + H.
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
      edgeAdaptive,
  }};
  return t;
}

const map_fetch_table& yuy2_premul_fetch_table() {
  // Slots match yuy2_fetch_table one for one, except that the edge-adaptive slot 22 is null and
  // must not be called.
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
