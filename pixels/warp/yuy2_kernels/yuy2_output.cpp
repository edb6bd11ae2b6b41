// The opaque YUY2 output group: resamples the colour line along the row
// and composes it into the destination bytes with a per-column weight from
// the column's coverage, the row's coverage and the blend level.
#include <algorithm>
#include <cstdint>

#include "output_contract.h"
#include "yuy2_output_simd.h"
#include "yuy2_output_walk.h"

namespace warp {
namespace {

using namespace yuy2_out;

// An edge span: one colour over every column, each through the single
// pixel rule.
void edgeSpan(const map_line_context* c, int32_t col, int32_t first, int32_t width, int32_t y,
              int32_t u, int32_t v) {
  const Composer out(c);
  map_span_walk walk(col, first, width);
  do {
    out.single(walk.col, walk.coverage, y, evenPixel(c->dst_line, walk.col), u, v);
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
  walkInterior(c, s, smp);
}

void linearKernel(const map_line_context* c, const map_segment* s) {
  LinearSampler smp;
  smp.x = s->src_pos;
  smp.step = c->h_step;
  smp.l = c->colour_line;
  walkInterior(c, s, smp);
}

// Box resampling: destination boxes 0x10000 wide over source pixels
// h_step wide (luma), and chroma boxes twice as wide centred on the even
// pixels of either side.
struct AreaSampler {
  const int16_t* l;
  int64_t s;      // width of one source pixel, destination 16.16
  int64_t j, r;   // luma: current line pixel and what is left of it
  int64_t n, rc;  // chroma: current pair and what is left of its box

  AreaSampler(const map_line_context* c, const map_segment* seg) : l(c->colour_line), s(c->h_step) {
    const int64_t x = seg->src_pos;
    j = x / s;
    r = s - x % s;
    const bool even = evenPixel(c->dst_line, seg->span_col);
    int64_t xc = x + s / 2 + (even ? -0x8000 : 0x8000);
    if (xc < 0) xc = 0;  // the driver keeps src_pos at least half a column in
    n = xc / (2 * s);
    rc = 2 * s - xc % (2 * s);
  }
  int32_t luma() {
    int64_t need = 0x10000, acc = 0x100000;
    for (;;) {
      const int64_t part = std::min(need, r);
      acc += l[2 * j] * part;
      if (part == r) {
        ++j;
        r = s;
      } else {
        r -= part;
      }
      if (part == need) break;
      need -= part;
    }
    return clamp255(static_cast<int32_t>(acc >> 21));
  }
  void chroma(int32_t& u, int32_t& v) {
    int64_t need = 0x20000, au = 0x200000, av = 0x200000;
    for (;;) {
      const int64_t part = std::min(need, rc);
      au += l[4 * n + 1] * part;
      av += l[4 * n + 3] * part;
      if (part == rc) {
        ++n;
        rc = 2 * s;
      } else {
        rc -= part;
      }
      if (part == need) break;
      need -= part;
    }
    u = clamp255(static_cast<int32_t>(au >> 22));
    v = clamp255(static_cast<int32_t>(av >> 22));
  }
  void single(bool even, int32_t& y, int32_t& u, int32_t& v) {
    y = luma();
    if (even) chroma(u, v);
  }
  void pairs(int32_t n, uint8_t* vals) {
    for (int32_t k = 0; k < n; ++k) {
      int32_t u, v;
      vals[4 * k] = uint8_t(luma());
      chroma(u, v);
      vals[4 * k + 1] = uint8_t(u);
      vals[4 * k + 2] = uint8_t(luma());
      vals[4 * k + 3] = uint8_t(v);
    }
  }
};

void areaKernel(const map_line_context* c, const map_segment* s) {
  AreaSampler smp(c, s);
  walkInterior(c, s, smp);
}

}  // namespace

void yuy2OutputInitPlain(map_output_group* g) {
  *g = {{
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
}

void yuy2OutputInit(plat::CpuLevel level, map_output_group* g) {
  yuy2OutputInitPlain(g);
  if (level >= plat::CpuLevel::SSE2) {
    yuy2OutputInitSse2(g);
    yuy2OutputInitLinearSse2(g);
  }
  if (level >= plat::CpuLevel::AVX2) yuy2OutputInitAvx2(g);
}

const map_output_group& yuy2_output_group() {
  static const map_output_group g = [] {
    map_output_group t;
    yuy2OutputInit(plat::cpuLevel(), &t);
    return t;
  }();
  return g;
}

}  // namespace warp
