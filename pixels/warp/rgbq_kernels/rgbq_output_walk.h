#pragma once
// What the plain and SIMD members of the RGBQ output groups share: the
// composing rules of both groups, the walk along a span with its batch of
// whole columns, and the plain box, linear and tap samplers.
#include <algorithm>
#include <cstdint>

#include "line_pipeline.h"

namespace warp {
namespace rgbq_out {

inline int32_t clamp255(int32_t v) { return std::clamp(v, 0, 255); }
inline int32_t clamp16u(int32_t v) { return std::clamp(v, 0, 65535); }

// Bytes only: the weight is Q14 and a whole column of a whole row is
// 4 × level. Levels above full strength and accumulation past full
// coverage leave 0..255, so every stored byte is limited.
struct OpaqueComposer {
  uint8_t* row;
  int32_t line_coverage, level;
  bool accumulate;

  explicit OpaqueComposer(const map_line_context* c)
      : row(c->dst_line),
        line_coverage(c->line_coverage),
        level(c->level),
        accumulate(c->accumulate != 0) {}

  int32_t weight(int32_t p) const {
    return ((((p * line_coverage) + 0x7FFF) >> 16) * level + 0x800) >> 12;
  }
  void blend(int32_t col, int32_t w, const int32_t* v) const {
    uint8_t* d = row + 4 * col;
    const int32_t keep = 16384 - w;
    for (int k = 0; k < 4; ++k)
      d[k] = static_cast<uint8_t>(clamp255((d[k] * keep + v[k] * w + 0x2000) >> 14));
  }
  // A column with portion p; interior whole columns of a whole row blend by
  // the level even in accumulate mode.
  void column(int32_t col, int32_t p, const int32_t* v, bool interior) const {
    const int32_t w = weight(p);
    if (accumulate && !(interior && p == 0x10000 && line_coverage == 16384)) {
      uint8_t* d = row + 4 * col;
      for (int k = 0; k < 4; ++k)
        d[k] = static_cast<uint8_t>(clamp255(d[k] + ((v[k] * w + 0x2000) >> 14)));
      return;
    }
    blend(col, w, v);
  }
  // The batch: a whole column of a whole row, without the per-column weight.
  void whole(int32_t col, const int32_t* v) const {
    if (level == 4096) {
      uint8_t* d = row + 4 * col;
      for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(v[k]);
      return;
    }
    blend(col, 4 * level, v);
  }
};

// Bytes and the alpha sample: the weight is Q12 and a whole column of a
// whole row is the level. The alpha sum is limited to 16 bits and a column
// whose divisor is not positive stays as it is.
struct AlphaComposer {
  uint8_t* row;
  uint16_t* alpha;
  int32_t line_coverage, level;
  bool accumulate, premultiplied;

  explicit AlphaComposer(const map_line_context* c)
      : row(c->dst_line),
        alpha(c->dst_alpha_line),
        line_coverage(c->line_coverage),
        level(c->level),
        accumulate(c->accumulate != 0),
        premultiplied(c->dst_alpha_kind == MAP_ALPHA_KIND_PREMULTIPLIED_DEST) {}

  int32_t weight(int32_t p) const {
    return ((((p * line_coverage) + 0x1FFFF) >> 18) * level + 0x800) >> 12;
  }
  void compose(int32_t col, int32_t w, const int32_t* v, bool add) const {
    uint8_t* d = row + 4 * col;
    const int32_t A = alpha[col];
    if (premultiplied) {
      if (add) {
        alpha[col] = static_cast<uint16_t>(clamp16u(A + w));
        for (int k = 0; k < 4; ++k)
          d[k] = static_cast<uint8_t>(clamp255(d[k] + ((v[k] * w + 0x800) >> 12)));
      } else {
        alpha[col] = static_cast<uint16_t>(clamp16u(((A * (4096 - w) + 0x800) >> 12) + w));
        for (int k = 0; k < 4; ++k)
          d[k] = static_cast<uint8_t>(clamp255((d[k] * (4096 - w) + v[k] * w + 0x800) >> 12));
      }
      return;
    }
    if (w == 0) return;
    const int32_t keep = add ? A : ((4096 - w) * A + 0x800) >> 12;
    const int32_t S = clamp16u(keep + w);
    if (S <= 0) return;
    alpha[col] = static_cast<uint16_t>(S);
    for (int k = 0; k < 4; ++k)
      d[k] = static_cast<uint8_t>(clamp255((d[k] * keep + (S >> 1) + v[k] * w) / S));
  }
  // An interior whole column of a whole row in accumulate mode: replaced.
  void replace(int32_t col, const int32_t* v) const {
    uint8_t* d = row + 4 * col;
    alpha[col] = static_cast<uint16_t>(level);
    for (int k = 0; k < 4; ++k)
      d[k] = static_cast<uint8_t>(premultiplied ? clamp255((v[k] * level + 0x800) >> 12) : v[k]);
  }
  void column(int32_t col, int32_t p, const int32_t* v, bool interior) const {
    if (accumulate && interior && p == 0x10000 && line_coverage == 16384) return replace(col, v);
    compose(col, weight(p), v, accumulate);
  }
  void whole(int32_t col, const int32_t* v) const {
    if (level == 4096) {
      uint8_t* d = row + 4 * col;
      for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(v[k]);
      alpha[col] = 4096;
      return;
    }
    if (accumulate) return replace(col, v);
    compose(col, level, v, false);
  }
};

// An edge span: one colour over every column; every column, a whole one
// too, follows the per-column rule.
template <class Composer>
void edgeSpan(const map_line_context* c, int32_t col, int32_t first, int32_t width, int32_t pixel) {
  const Composer out(c);
  if constexpr (requires { out.edgeSpan(col, first, width, pixel); }) {
    out.edgeSpan(col, first, width, pixel);  // a composer with its own sample
  } else {
    const int16_t* l = c->colour_line + 4 * pixel;
    int32_t v[4];
    for (int k = 0; k < 4; ++k) v[k] = clamp255(l[k] >> 5);
    map_span_walk walk(col, first, width);
    do {
      out.column(walk.col, walk.coverage, v, false);
    } while (walk.next());
  }
}

// The interior span. Runs of at least two whole columns of a whole row go
// through the batch, which gives the same bytes as the per-column rule;
// a sampler may store such a run itself at full level (storeWhole).
template <class Composer, class Sampler>
void walkInterior(const map_line_context* c, const map_segment* s, Sampler& smp) {
  const Composer out(c);
  map_span_walk walk(s->span_col, s->span_first, s->span_width);
  const bool full_row = c->line_coverage == 16384;
  int32_t v[4];
  for (;;) {
    if (full_row && walk.coverage == 0x10000 && walk.left >= 0x10000) {
      const int32_t n = 1 + (walk.left >> 16);
      bool stored = false;
      if constexpr (
          requires { smp.storeWhole(n, c->dst_line, c); } && requires { out.whole(0, v); }) {
        if (out.level == 4096) stored = smp.storeWhole(n, c->dst_line + 4 * walk.col, c);
      }
      // A sampler may compose the run's first columns itself (wholeRun
      // returns how many).
      int32_t done = 0;
      if constexpr (requires { smp.wholeRun(out, n, walk.col); })
        if (!stored) done = smp.wholeRun(out, n, walk.col);
      if (!stored)
        for (int32_t i = done; i < n; ++i) {
          if constexpr (requires { out.wholeFrom(smp, 0); }) {
            out.wholeFrom(smp, walk.col + i);  // a composer that takes the alpha too
          } else {
            smp.valueWhole(v);
            out.whole(walk.col + i, v);
          }
        }
      walk.col += n - 1;
      walk.left -= (n - 1) * 0x10000;
      if (!walk.next()) return;
      continue;
    }
    if constexpr (requires { out.columnFrom(smp, 0, 0); }) {
      out.columnFrom(smp, walk.col, walk.coverage);
    } else {
      smp.value(v);
      out.column(walk.col, walk.coverage, v, true);
    }
    if (!walk.next()) return;
  }
}

// Linear interpolation between line pixels i and i + 1.
// Samplers give the four colour values clamped (value), or unclamped with
// the alpha line's sum under the same weights (sample), whose weights add
// up to 1 << kAlphaBits.
struct LinearSampler {
  const int16_t* l;
  int32_t x, step;
  const int16_t* al = nullptr;  // the alpha line, read by sample() only
  static constexpr int kAlphaBits = 16;
  template <bool Alpha>
  void take(int32_t* v, int64_t& a) {
    const int32_t i = x >> 16, f = x & 0xFFFF;
    const int16_t* p = l + 4 * i;
    for (int k = 0; k < 4; ++k)
      v[k] = static_cast<int32_t>(
          (int64_t(p[k]) * (0x10000 - f) + int64_t(p[k + 4]) * f + 0x100000) >> 21);
    if constexpr (Alpha) a = int64_t(al[i]) * (0x10000 - f) + int64_t(al[i + 1]) * f;
    x += step;
  }
  void sample(int32_t* v, int64_t& a) { take<true>(v, a); }
  void value(int32_t* v) {
    int64_t a = 0;
    take<false>(v, a);
    for (int k = 0; k < 4; ++k) v[k] = clamp255(v[k]);
  }
  void valueWhole(int32_t* v) { value(v); }
};

// A bank filter of 2(M + 1) taps around line pixel i.
template <int M>
struct TapSampler {
  const int16_t* l;
  const int16_t* rows;
  int32_t x, step;
  const int16_t* al = nullptr;
  static constexpr int kAlphaBits = 14;
  template <bool Alpha>
  void take(int32_t* v, int64_t& a) {
    const int32_t i = x >> 16;
    const int16_t* r = rows + 16 * ((x >> 12) & 15);
    const int16_t* base = l + 4 * (i - 7);
    for (int k = 0; k < 4; ++k) {
      int32_t s = 0x40000;
      for (int t = 7 - M; t <= 8 + M; ++t) s += r[t] * base[4 * t + k];
      v[k] = s >> 19;
    }
    if constexpr (Alpha) {
      int64_t s = 0;
      for (int t = 7 - M; t <= 8 + M; ++t) s += r[t] * al[i + t - 7];
      a = s;
    }
    x += step;
  }
  void sample(int32_t* v, int64_t& a) { take<true>(v, a); }
  void value(int32_t* v) {
    int64_t a = 0;
    take<false>(v, a);
    for (int k = 0; k < 4; ++k) v[k] = clamp255(v[k]);
  }
  void valueWhole(int32_t* v) { value(v); }
};

// Box resampling: every column averages the line over one column width,
// line pixels being s = h_step wide; j is the current line pixel and r what
// is left of it.
struct AreaSampler {
  const int16_t* l;
  const int16_t* al;
  int64_t s, j, r;
  static constexpr int kAlphaBits = 16;
  AreaSampler(const map_line_context* c, const map_segment* seg)
      : l(c->colour_line),
        al(c->alpha_line),
        s(c->h_step),
        j(seg->src_pos / s),
        r(s - seg->src_pos % s) {}
  template <bool Alpha>
  void take(int32_t* v, int64_t& a) {
    int64_t acc[4] = {0x100000, 0x100000, 0x100000, 0x100000}, sa = 0;
    for (int64_t need = 0x10000; need > 0;) {
      const int64_t o = std::min(need, r);
      for (int k = 0; k < 4; ++k) acc[k] += l[4 * j + k] * o;
      if constexpr (Alpha) sa += al[j] * o;
      r -= o;
      need -= o;
      if (r == 0) {
        ++j;
        r = s;
      }
    }
    for (int k = 0; k < 4; ++k) v[k] = static_cast<int32_t>(acc[k] >> 21);
    a = sa;
  }
  void sample(int32_t* v, int64_t& a) { take<true>(v, a); }
  void value(int32_t* v) {
    int64_t a = 0;
    take<false>(v, a);
    for (int k = 0; k < 4; ++k) v[k] = clamp255(v[k]);
  }
  // A whole column inside one line pixel, or straddling one boundary.
  void valueWhole(int32_t* v) {
    if (r >= 0x10000) {
      for (int k = 0; k < 4; ++k) v[k] = clamp255((l[4 * j + k] + 16) >> 5);
      r -= 0x10000;
      if (r == 0) ++j, r = s;
      return;
    }
    if (s >= 0x10000 - r) {
      const int64_t o = 0x10000 - r;
      for (int k = 0; k < 4; ++k)
        v[k] = clamp255(
            static_cast<int32_t>((l[4 * j + k] * r + l[4 * j + 4 + k] * o + 0x100000) >> 21));
      ++j;
      r = s - o;
      if (r == 0) ++j, r = s;
      return;
    }
    value(v);
  }
};

}  // namespace rgbq_out
}  // namespace warp
