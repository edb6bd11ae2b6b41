#pragma once
// Composing a premultiplied source over an RGBQ destination: the colour
// line holds the colour times the source alpha (about black, 0), the alpha
// line the alpha in Q14. The first composer works in Q14 over a destination
// without alpha, the second in Q12 and updates the destination's alpha
// plane, whose colour is straight or premultiplied by dst_alpha_kind.
//
// Alpha above one (filter overshoot, accumulated planes) takes the colour
// back to straight form and counts as one, in every slot; every division
// has a positive divisor, a column whose divisor is not positive stays as it
// is, and every stored byte and alpha word is limited to its range, also at
// levels above full strength.
#include <cstdint>

#include "rgbq_output_walk.h"

namespace warp {
namespace rgbq_out {

// A sampler's alpha sum, rounded to Q14 or Q12.
template <class Sampler>
int32_t alphaQ14(int64_t sum) {
  constexpr int b = Sampler::kAlphaBits;
  return static_cast<int32_t>((sum + (int64_t(1) << (b - 1))) >> b);
}
template <class Sampler>
int32_t alphaQ12(int64_t sum) {
  constexpr int b = Sampler::kAlphaBits + 2;
  return static_cast<int32_t>((sum + (int64_t(1) << (b - 1))) >> b);
}

struct SrcAlphaComposer {
  uint8_t* row;
  const int16_t* colour;
  const int16_t* alpha;
  int32_t line_coverage, level;
  bool accumulate;

  explicit SrcAlphaComposer(const map_line_context* c)
      : row(c->dst_line),
        colour(c->colour_line),
        alpha(c->alpha_line),
        line_coverage(c->line_coverage),
        level(c->level),
        accumulate(c->accumulate != 0) {}

  // Straight colour again above one; false for a transparent sample.
  static bool normalise(int32_t* v, int32_t& a) {
    if (a <= 0) return false;
    if (a > 16384) {
      for (int k = 0; k < 4; ++k) v[k] = v[k] * 16384 / a;
      a = 16384;
    }
    return true;
  }
  int32_t weight(int32_t p) const {
    return ((((p * line_coverage) + 0x7FFF) >> 16) * level + 0x800) >> 12;
  }
  void partial(int32_t col, int32_t w, const int32_t* v, int32_t a) const {
    uint8_t* d = row + 4 * col;
    if (accumulate) {
      for (int k = 0; k < 4; ++k)
        d[k] = static_cast<uint8_t>(clamp255(d[k] + ((w * v[k] + 0x2000) >> 14)));
      return;
    }
    const int32_t s = (w * a + 0x2000) >> 14;
    for (int k = 0; k < 4; ++k)
      d[k] = static_cast<uint8_t>(clamp255((d[k] * (16384 - s) + w * v[k] + 0x2000) >> 14));
  }
  // A whole column of a whole row, accumulate or not.
  void whole(int32_t col, const int32_t* v, int32_t a) const {
    uint8_t* d = row + 4 * col;
    if (level == 4096) {
      for (int k = 0; k < 4; ++k)
        d[k] = static_cast<uint8_t>(clamp255(v[k] + ((d[k] * (16384 - a) + 0x2000) >> 14)));
      return;
    }
    const int32_t t = (a * level + 0x2000) >> 14;
    for (int k = 0; k < 4; ++k)
      d[k] = static_cast<uint8_t>(clamp255((v[k] * level + d[k] * (4096 - t) + 0x800) >> 12));
  }

  template <class Sampler>
  void wholeFrom(Sampler& smp, int32_t col) const {
    int32_t v[4];
    int64_t sum;
    smp.sample(v, sum);
    int32_t a = alphaQ14<Sampler>(sum);
    if (normalise(v, a)) whole(col, v, a);
  }
  template <class Sampler>
  void columnFrom(Sampler& smp, int32_t col, int32_t p) const {
    int32_t v[4];
    int64_t sum;
    smp.sample(v, sum);
    int32_t a = alphaQ14<Sampler>(sum);
    if (!normalise(v, a)) return;
    if (p == 0x10000 && line_coverage == 16384) return whole(col, v, a);
    partial(col, weight(p), v, a);
  }
  void edgeSpan(int32_t col, int32_t first, int32_t width, int32_t pixel) const {
    int32_t a = alpha[pixel], v[4];
    for (int k = 0; k < 4; ++k) v[k] = colour[4 * pixel + k] >> 5;
    if (!normalise(v, a)) return;
    for (int k = 0; k < 4; ++k) v[k] = clamp255(v[k]);
    map_span_walk walk(col, first, width);
    do {
      partial(walk.col, weight(walk.coverage), v, a);
    } while (walk.next());
  }
};

struct SrcDstAlphaComposer {
  uint8_t* row;
  uint16_t* dst_alpha;
  const int16_t* colour;
  const int16_t* alpha;
  int32_t line_coverage, level;
  bool accumulate, premultiplied;

  explicit SrcDstAlphaComposer(const map_line_context* c)
      : row(c->dst_line),
        dst_alpha(c->dst_alpha_line),
        colour(c->colour_line),
        alpha(c->alpha_line),
        line_coverage(c->line_coverage),
        level(c->level),
        accumulate(c->accumulate != 0),
        premultiplied(c->dst_alpha_kind == MAP_ALPHA_KIND_PREMULTIPLIED_DEST) {}

  int32_t weight(int32_t p) const {
    return ((((p * line_coverage) + 0x1FFFF) >> 18) * level + 0x800) >> 12;
  }
  // The contribution of a sample of Q12 alpha a > 0 at weight w.
  static int32_t contribution(int32_t* v, int32_t a, int32_t w) {
    if (a <= 4096) return (w * a + 0x800) >> 12;
    for (int k = 0; k < 4; ++k) v[k] = v[k] * 4096 / a;
    return w;
  }
  // A column by the per-column rules: the edge spans, the cut columns and
  // every column of a partly covered row; whole columns without accumulate.
  void compose(int32_t col, int32_t w, int32_t* v, int32_t a) const {
    if (a <= 0) return;
    const int32_t s = contribution(v, a, w);
    uint8_t* d = row + 4 * col;
    const int32_t A = dst_alpha[col];
    if (premultiplied) {
      if (accumulate) {
        for (int k = 0; k < 4; ++k)
          d[k] = static_cast<uint8_t>(clamp255(d[k] + ((v[k] * w + 0x800) >> 12)));
        dst_alpha[col] = static_cast<uint16_t>(clamp16u(A + s));
        return;
      }
      const int32_t r = 4096 - s;
      for (int k = 0; k < 4; ++k)
        d[k] = static_cast<uint8_t>(clamp255((d[k] * r + v[k] * w + 0x800) >> 12));
      dst_alpha[col] = static_cast<uint16_t>(clamp16u(((A * r + 0x800) >> 12) + s));
      return;
    }
    if (s <= 0) return;
    const int32_t D = accumulate ? A : ((4096 - s) * A + 0x800) >> 12;
    const int32_t S = s + D;
    if (S <= 0) return;
    for (int k = 0; k < 4; ++k)
      d[k] =
          static_cast<uint8_t>(clamp255(static_cast<int32_t>((int64_t(d[k]) * D + v[k] * w) / S)));
    dst_alpha[col] = static_cast<uint16_t>(clamp16u(S));
  }
  // A whole column of a whole row: composed at the level, or replaced by the
  // source in accumulate mode.
  void whole(int32_t col, int32_t* v, int32_t a) const {
    if (!accumulate) return compose(col, level, v, a);
    if (a <= 0) return;
    const int32_t s = contribution(v, a, level);
    uint8_t* d = row + 4 * col;
    if (premultiplied) {
      for (int k = 0; k < 4; ++k)
        d[k] = static_cast<uint8_t>(clamp255((v[k] * level + 0x800) >> 12));
    } else {
      if (s <= 0) return;
      for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(clamp255(v[k] * level / s));
    }
    dst_alpha[col] = static_cast<uint16_t>(clamp16u(s));
  }

  template <class Sampler>
  void wholeFrom(Sampler& smp, int32_t col) const {
    int32_t v[4];
    int64_t sum;
    smp.sample(v, sum);
    whole(col, v, alphaQ12<Sampler>(sum));
  }
  template <class Sampler>
  void columnFrom(Sampler& smp, int32_t col, int32_t p) const {
    int32_t v[4];
    int64_t sum;
    smp.sample(v, sum);
    const int32_t a = alphaQ12<Sampler>(sum);
    if (p == 0x10000 && line_coverage == 16384) return whole(col, v, a);
    compose(col, weight(p), v, a);
  }
  void edgeSpan(int32_t col, int32_t first, int32_t width, int32_t pixel) const {
    int32_t a = (alpha[pixel] + 2) >> 2, v0[4];
    if (a <= 0) return;
    for (int k = 0; k < 4; ++k) v0[k] = colour[4 * pixel + k] >> 5;
    if (a > 4096) {
      for (int k = 0; k < 4; ++k) v0[k] = v0[k] * 4096 / a;
      a = 4096;
    }
    map_span_walk walk(col, first, width);
    do {
      int32_t v[4] = {v0[0], v0[1], v0[2], v0[3]};
      compose(walk.col, weight(walk.coverage), v, a);
    } while (walk.next());
  }
};

}  // namespace rgbq_out
}  // namespace warp
