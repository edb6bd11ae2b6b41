// YUY2 output from an opaque source into a destination with an alpha plane:
// the opaque group's samplers and walk give the 8-bit values, which are
// combined with the destination colour and its alpha elements (signed, Q12)
// by weights in Q12, straight or premultiplied, blended or accumulated.
//
// Alpha elements saturate at 0..32767, so a stored value never reads back
// negative; a straight pixel whose divisor is not positive keeps its colour
// and alpha; every stored byte is limited to 0..255, so a level above full
// strength cannot wrap.
#include <algorithm>
#include <cstdint>

#include "output_contract.h"
#include "yuy2_output_walk.h"

namespace warp {
namespace {

using namespace yuy2_out;

inline uint8_t byte(int32_t v) { return static_cast<uint8_t>(clamp255(v)); }
inline int16_t element(int32_t v) { return static_cast<int16_t>(std::clamp(v, 0, 32767)); }

struct DstAlphaComposer {
  uint8_t* row;
  int16_t* alpha;
  int32_t line_coverage, level;
  bool accumulate, premultiplied;

  explicit DstAlphaComposer(const map_line_context* c)
      : row(c->dst_line),
        alpha(reinterpret_cast<int16_t*>(c->dst_alpha_line)),
        line_coverage(c->line_coverage),
        level(c->level),
        accumulate(c->accumulate != 0),
        premultiplied(c->dst_alpha_kind == 2) {}

  int32_t weight(int32_t cov) const {
    return ((((cov * line_coverage) + 0x1FFFF) >> 18) * level + 2048) >> 12;
  }

  // Pixel p drawn with weight w: its luma, alpha and, when even, the pair's
  // chroma.
  void combine(int32_t p, int32_t w, bool even, int32_t y, int32_t u, int32_t v) const {
    if (w == 0) return;
    uint8_t* b = row + 2 * p;
    const int32_t a = alpha[p];
    if (premultiplied) {
      if (accumulate) {
        alpha[p] = element(a + w);
        b[0] = byte(b[0] + (((y - 16) * w + 2048) >> 12));
        if (even) {
          b[1] = byte(b[1] + (((u - 128) * w + 2048) >> 12));
          b[3] = byte(b[3] + (((v - 128) * w + 2048) >> 12));
        }
        return;
      }
      const int32_t keep = 4096 - w;
      alpha[p] = element(((a * keep + 2048) >> 12) + w);
      b[0] = byte((b[0] * keep + y * w + 2048) >> 12);
      if (even) {
        b[1] = byte((b[1] * keep + u * w + 2048) >> 12);
        b[3] = byte((b[3] * keep + v * w + 2048) >> 12);
      }
      return;
    }
    const int32_t k = accumulate ? a : ((4096 - w) * a + 2048) >> 12;
    const int16_t stored = element(k + w);
    const int32_t n = stored;
    if (n <= 0) return;  // nothing to divide by: the pixel stays as it is
    alpha[p] = stored;
    b[0] = byte((b[0] * k + y * w + n / 2) / n);
    if (even) {
      b[1] = byte((b[1] * k + u * w + n / 2) / n);
      b[3] = byte((b[3] * k + v * w + n / 2) / n);
    }
  }

  void pair(int32_t p, int32_t y0, int32_t u, int32_t y1, int32_t v) const {
    uint8_t* b = row + 2 * p;
    if (level == 4096) {
      b[0] = uint8_t(y0);
      b[1] = uint8_t(u);
      b[2] = uint8_t(y1);
      b[3] = uint8_t(v);
      alpha[p] = alpha[p + 1] = 4096;
      return;
    }
    if (!accumulate) {
      combine(p, level, true, y0, u, v);
      combine(p + 1, level, false, y1, 0, 0);
      return;
    }
    // Accumulating sets whole pairs instead of adding to them: what adding
    // gives on a transparent pixel, which callers tiling a picture rely on.
    const int32_t L = level;
    alpha[p] = alpha[p + 1] = element(L);
    if (premultiplied) {
      b[0] = byte(16 + (((y0 - 16) * L + 2048) >> 12));
      b[1] = byte(128 + (((u - 128) * L + 2048) >> 12));
      b[2] = byte(16 + (((y1 - 16) * L + 2048) >> 12));
      b[3] = byte(128 + (((v - 128) * L + 2048) >> 12));
    } else {
      b[0] = uint8_t(y0);
      b[1] = uint8_t(u);
      b[2] = uint8_t(y1);
      b[3] = uint8_t(v);
    }
  }
};

template <class Sampler>
void walkDstAlpha(const map_line_context* c, const map_segment* s, Sampler& smp) {
  const DstAlphaComposer out(c);
  auto pairs = [&](int32_t p, int32_t count) {
    uint8_t vals[4 * kPairBatch];
    for (int32_t left = count; left > 0;) {
      const int32_t n = std::min(left, kPairBatch);
      smp.pairs(n, vals);
      for (int32_t k = 0; k < n; ++k, p += 2)
        out.pair(p, vals[4 * k], vals[4 * k + 1], vals[4 * k + 2], vals[4 * k + 3]);
      left -= n;
    }
  };
  auto pixel = [&](int32_t p, int32_t cov, bool even) {
    int32_t y, u = 0, v = 0;
    smp.single(even, y, u, v);
    out.combine(p, out.weight(cov), even, y, u, v);
  };
  walkSpan(c, s, pairs, pixel);
}

// An edge span: one colour over every column, each through the single
// pixel rule, also where it is fully covered.
void edgeSpan(const map_line_context* c, int32_t col, int32_t first, int32_t width, int32_t y,
              int32_t u, int32_t v) {
  const DstAlphaComposer out(c);
  map_span_walk walk(col, first, width);
  do {
    out.combine(walk.col, out.weight(walk.coverage), evenPixel(c->dst_line, walk.col), y, u, v);
  } while (walk.next());
}

void leftEdge(const map_line_context* c, const map_segment* s) {
  const int16_t* l = c->colour_line;
  const int32_t i = s->pad_left;
  edgeSpan(c, s->left_col, s->left_first, s->left_width, clamp255(l[2 * i] >> 5),
           clamp255(l[2 * i + 1] >> 5), clamp255(l[2 * i + 3] >> 5));
}

void rightEdge(const map_line_context* c, const map_segment* s) {
  const int16_t* l = c->colour_line;
  const int32_t i = s->last_index;
  edgeSpan(c, s->right_col, s->right_first, s->right_width, clamp255(l[2 * i] >> 5),
           clamp255(l[2 * i - 1] >> 5), clamp255(l[2 * i + 1] >> 5));
}

template <int K>
void tapKernel(const map_line_context* c, const map_segment* s) {
  TapSampler<K> smp;
  smp.x = s->src_pos;
  smp.step = c->h_step;
  smp.l = c->colour_line;
  smp.luma_rows = c->h_coef_luma;
  smp.chroma_rows = c->h_coef_chroma;
  smp.kc = supportHalfWidth(c->h_coef_chroma, K);
  smp.findLoneTap();
  walkDstAlpha(c, s, smp);
}

void linearKernel(const map_line_context* c, const map_segment* s) {
  LinearSampler smp;
  smp.x = s->src_pos;
  smp.step = c->h_step;
  smp.l = c->colour_line;
  walkDstAlpha(c, s, smp);
}

void areaKernel(const map_line_context* c, const map_segment* s) {
  AreaSampler smp(c, s);
  walkDstAlpha(c, s, smp);
}

}  // namespace

const map_output_group& yuy2_output_group_dst_alpha() {
  static const map_output_group g = {{
      leftEdge,
      rightEdge,
      areaKernel,
      linearKernel,
      tapKernel<0>,
      tapKernel<1>,
      tapKernel<2>,
      tapKernel<3>,
      tapKernel<4>,
      tapKernel<5>,
      tapKernel<6>,
      tapKernel<7>,
      map_output_empty,
  }};
  return g;
}

}  // namespace warp
