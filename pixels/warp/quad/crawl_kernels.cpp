// Crawl's kernels: the fetch tables (pads and the tile span copy) and the
// YUY2 and W210 output tables (edge fills, linear and six-tap spans).
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "quad/crawl.h"
#include "quad/quad_line.h"
#include "quad/quad_output.h"
#include "quad/roll.h"
#include "rgbq_fetch.h"

namespace warp {
namespace {

// The pads after the last entry come in whole pixel pairs.
void rightPad(const map_line_context* c, const map_segment* s) {
  // An odd pad is rounded up: a pad of 3 writes the four entries q + 1 to q + 4, each a copy of
  // entry q, which must already be filled.
  const int32_t q = s->last_index, r = (s->pad_right + 1) & ~1;
  for (int32_t i = 1; i <= r; ++i) std::memcpy(quad_entry(c, q + i), quad_entry(c, q), 8);
}

// A span copy is the one-line form of roll's filter: 32·b and the Q14
// alpha, or their premultiplied forms.
template <bool Premul>
void spanCopy(const map_line_context* c, const map_segment* s) {
  const int32_t n = s->src_end - s->src_first;
  if (n <= 0) return;
  // A single tap of 16384 is 1.0 in Q14, so the filter passes the row through at full weight.
  static const int16_t kFull[1] = {16384};
  // A source pixel takes four bytes. src_first counts from the start of the row given in src_rows,
  // which for a crawl is the tile's own row.
  const uint8_t* row = c->src_rows[map_row_entry(0)] + 4 * static_cast<ptrdiff_t>(s->src_first);
  const roll_filter_routines& r = rollFilterRoutines();
  (Premul ? r.premul_filter[0] : r.filter[0])(quad_entry(c, s->pad_left), &row, kFull, n);
}

// Binds the span kernels' pixel writer to the current line, with the sample type taken from F and
// the level and alpha kind from the context.
template <class F>
quad_writer<F> writer(const map_line_context* c) {
  return {reinterpret_cast<typename F::sample*>(c->dst_line), c->dst_alpha_line, c->level,
          c->dst_alpha_kind == MAP_ALPHA_KIND_PREMULTIPLIED_DEST, quad_zero_alpha::clear_alpha};
}

// The fill colour is the entry converted without rounding.
template <class F>
void fill(const map_line_context* c, int32_t entry, int32_t col, int32_t count) {
  const int16_t* q = quad_entry(c, entry);
  const int32_t yf = q[kQuadY] >> F::kScaleShift, uf = q[kQuadU] >> F::kScaleShift,
                vf = q[kQuadV] >> F::kScaleShift;
  // Alpha goes from Q14 to Q12 with rounding, so a full 16384 becomes 4096. The level is on the
  // same scale, 4096 leaving values unchanged.
  const int32_t a = (q[kQuadA] + 2) >> 2, L = c->level;
  const auto clamp = quad_writer<F>::clamp;
  int32_t y, u, v, alpha;
  // A premultiplied destination takes the level in both colour and alpha. The colour's distance
  // from its offset is scaled, not the raw value, so at a low level it tends to the offset.
  if (c->dst_alpha_kind == MAP_ALPHA_KIND_PREMULTIPLIED_DEST) {
    y = clamp((((yf - F::K) * L + 2048) >> 12) + F::K);
    u = clamp((((uf - F::N) * L + 2048) >> 12) + F::N);
    v = clamp((((vf - F::N) * L + 2048) >> 12) + F::N);
    alpha = (a * L + 2048) >> 12;
  } else if (a <= 0) {
    // With no alpha there is nothing to divide by, so the colour is stored as it stands.
    y = clamp(yf);
    u = clamp(uf);
    v = clamp(vf);
    alpha = 0;
  } else {
    // Dividing by alpha undoes the premultiplication: with a = 2048 the distance from the offset
    // doubles. The level then enters through alpha alone.
    y = clamp(((yf - F::K) * 4096) / a + F::K);
    u = clamp(((uf - F::N) * 4096) / a + F::N);
    v = clamp(((vf - F::N) * 4096) / a + F::N);
    alpha = (a * L + 2048) >> 12;
  }
  auto* row = reinterpret_cast<typename F::sample*>(c->dst_line);
  for (int32_t x = col; x < col + count; ++x) {
    row[2 * x] = static_cast<typename F::sample>(y);
    c->dst_alpha_line[x] = static_cast<uint16_t>(alpha);
    // A pixel pair shares one U and one V, stored by whichever kernel owns its even column. A fill
    // that starts on an odd column leaves them to its neighbour, and one that ends on an even
    // column also writes V in the next column's place.
    if ((x & 1) == 0) {
      row[2 * x + 1] = static_cast<typename F::sample>(u);
      row[2 * x + 3] = static_cast<typename F::sample>(v);
    }
  }
}

template <class F>
void leftFill(const map_line_context* c, const map_segment* s) {
  // Entry pad_left holds the first source pixel copied, just after any left pad. The width is
  // 16.16, so the shift gives whole columns.
  fill<F>(c, s->pad_left, s->left_col, s->left_width >> 16);
}

template <class F>
void rightFill(const map_line_context* c, const map_segment* s) {
  // Repeats the last source pixel copied, not a pad entry.
  fill<F>(c, s->last_index, s->right_col, s->right_width >> 16);
}

// Every column moves on by exactly one entry, so the same two fractions serve the whole run. The
// sums are left unrounded for the caller to scale.
void linearPlain(int32_t* sums, const int16_t* quad, int32_t f, int32_t h, int32_t chroma_offset,
                 int32_t cols) {
  for (int32_t x = 0; x < cols; ++x) {
    const int16_t* q0 = quad + 4 * x;
    const int16_t* q1 = q0 + 4;
    const int16_t* k = q0 + 4 * chroma_offset;
    int32_t* s = sums + 4 * x;
    s[kQuadA] = q0[kQuadA] * (65536 - f) + q1[kQuadA] * f;
    s[kQuadY] = q0[kQuadY] * (65536 - f) + q1[kQuadY] * f;
    // The three weights add up to 131072, twice those of Y and A, so words up to 16383 still fit a
    // signed 32-bit sum.
    s[kQuadU] = k[kQuadU] * (65536 - h) + k[4 + kQuadU] * 65536 + k[8 + kQuadU] * h;
    s[kQuadV] = k[kQuadV] * (65536 - h) + k[4 + kQuadV] * 65536 + k[8 + kQuadV] * h;
  }
}

template <class F>
void linearSpan(const map_line_context* c, const map_segment* s) {
  const quad_writer<F> w = writer<F>(c);
  const int32_t cols = s->span_width >> 16;
  const int32_t f = s->src_pos & 0xFFFF, base = s->src_pos >> 16;
  // The chroma of a column is the mean of the interpolations half a pixel
  // either side of it.
  const int32_t early = s->src_pos - 32768;
  // For src_pos 2.25, base is 2 and f is 0.25; early is 1.75, so h is 0.75 and offset -1. Entries
  // 1, 2 and 3 then weigh 0.25, 1 and 0.75, the sum of the interpolations at 1.75 and 2.75. The
  // halving is left to the shift of 17 below, against 16 for luma.
  const int32_t h = early & 0xFFFF, offset = (early >> 16) - base;
  const crawl_linear_fn sums_of = crawlSpanRoutines().linear;
  // Sums are made in runs of 64 columns so that the buffer on the stack stays small whatever the
  // span's width.
  constexpr int32_t kChunk = 64;
  int32_t sums[4 * kChunk];
  for (int32_t x0 = 0; x0 < cols; x0 += kChunk) {
    const int32_t n = std::min(kChunk, cols - x0);
    sums_of(sums, quad_entry(c, base + x0), f, h, offset, n);
    for (int32_t x = 0; x < n; ++x) {
      const int32_t col = s->span_col + x0 + x;
      const int32_t* q = sums + 4 * x;
      // A Q14 alpha times 16-bit weights is Q30; the rounded shift by 18 leaves Q12, where 4096 is
      // full.
      const int32_t a = (q[kQuadA] + (1 << 17)) >> 18;
      const int32_t e = w.pixel(col, a, static_cast<int32_t>(quad_scaled<F>(q[kQuadY], 16)));
      // Parity is that of the destination column, not of x, because a span may start on an odd
      // column.
      if ((col & 1) == 0)
        w.chroma(col, a, e, static_cast<int32_t>(quad_scaled<F>(q[kQuadU], 17)),
                 static_cast<int32_t>(quad_scaled<F>(q[kQuadV], 17)));
    }
  }
}

// Reads two entries before and three after each column, so the plan must supply that margin around
// the span.
void sixtapPlain(int32_t* sums, const int16_t* quad, const int16_t* R, const int16_t* C,
                 int32_t cols) {
  for (int32_t x = 0; x < cols; ++x) {
    const int16_t* q = quad + 4 * x;
    int32_t sv = 0, su = 0, sy = 0, sa = 0;
    for (int j = -2; j <= 3; ++j) {
      sv += C[7 + j] * q[4 * j + kQuadV];
      su += C[7 + j] * q[4 * j + kQuadU];
      sy += R[7 + j] * q[4 * j + kQuadY];
      sa += R[7 + j] * q[4 * j + kQuadA];
    }
    int32_t* s = sums + 4 * x;
    s[kQuadV] = sv, s[kQuadU] = su, s[kQuadY] = sy, s[kQuadA] = sa;
  }
}

template <class F>
void sixTapSpan(const map_line_context* c, const map_segment* s) {
  const quad_writer<F> w = writer<F>(c);
  const int32_t cols = s->span_width >> 16;
  // The plan has already added 2048, half of a sixteenth, so dropping the low 12 bits picks the
  // nearest of 16 phases. Position 0.47 gives 32849 and phase 8, where the bare position would
  // give 7.
  const int32_t phase = (s->src_pos >> 12) & 15, base = s->src_pos >> 16;
  const int16_t* R = c->h_coef_luma + 16 * phase;
  const int16_t* C = c->h_coef_chroma + 16 * phase;
  const crawl_sixtap_fn sums_of = crawlSpanRoutines().sixtap;
  constexpr int32_t kChunk = 64;
  int32_t sums[4 * kChunk];
  for (int32_t x0 = 0; x0 < cols; x0 += kChunk) {
    const int32_t n = std::min(kChunk, cols - x0);
    sums_of(sums, quad_entry(c, base + x0), R, C, n);
    for (int32_t x = 0; x < n; ++x) {
      const int32_t col = s->span_col + x0 + x;
      const int32_t* q = sums + 4 * x;
      // Q14 alpha times Q14 taps is Q28, so 16 bits come off here to reach Q12, not 18 as in the
      // linear span.
      const int32_t a = (q[kQuadA] + (1 << 15)) >> 16;
      const int32_t e = w.pixel(col, a, static_cast<int32_t>(quad_scaled<F>(q[kQuadY], 14)));
      if ((col & 1) == 0)
        w.chroma(col, a, e, static_cast<int32_t>(quad_scaled<F>(q[kQuadU], 14)),
                 static_cast<int32_t>(quad_scaled<F>(q[kQuadV], 14)));
    }
  }
}

template <class F>
map_output_group outputTable() {
  map_output_group g;
  // The slots not set below get the empty kernel, so no entry of the table is left uninitialised.
  for (map_kernel& k : g.slot) k = map_output_empty;
  g.slot[kOutputLeftEdge] = leftFill<F>;
  g.slot[kOutputRightEdge] = rightFill<F>;
  g.slot[kCrawlLinearSlot] = linearSpan<F>;
  g.slot[kCrawlSixTapSlot] = sixTapSpan<F>;
  return g;
}

}  // namespace

void crawlSpanInitPlain(crawl_span_routines* t) {
  t->sixtap = sixtapPlain;
  t->linear = linearPlain;
}

void crawlSpanInit(plat::CpuLevel level, crawl_span_routines* t) {
  crawlSpanInitPlain(t);
  // The plain routines go in first, so the table is complete at any level; SSE2 then replaces
  // both.
  if (level >= plat::CpuLevel::SSE2) crawlSpanInitSse2(t);
}

const crawl_span_routines& crawlSpanRoutines() {
  // The processor level is looked up once, on the first call, and the choice is kept for the life
  // of the program.
  static const crawl_span_routines table = [] {
    crawl_span_routines t;
    crawlSpanInit(plat::cpuLevel(), &t);
    return t;
  }();
  return table;
}

const crawl_fetch_slots& crawl_fetch_table() {
  // The left pad is borrowed from the rgbq table; the right pad and the copy are crawl's own.
  static const crawl_fetch_slots t = {
      {rgbq_fetch_table().slot[kFetchLeftPad], rightPad, spanCopy<false>, spanCopy<false>}};
  return t;
}

const crawl_fetch_slots& crawl_premul_fetch_table() {
  static const crawl_fetch_slots t = {
      {rgbq_fetch_table().slot[kFetchLeftPad], rightPad, spanCopy<true>, spanCopy<true>}};
  return t;
}

const map_output_group& crawl_yuy2_output_table() {
  static const map_output_group t = outputTable<quad_yuy2>();
  return t;
}

const map_output_group& crawl_w210_output_table() {
  static const map_output_group t = outputTable<quad_w210>();
  return t;
}

}  // namespace warp
