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
  smp.findLoneTap();
  walkInterior(c, s, smp);
}

void linearKernel(const map_line_context* c, const map_segment* s) {
  LinearSampler smp;
  smp.x = s->src_pos;
  smp.step = c->h_step;
  smp.l = c->colour_line;
  walkInterior(c, s, smp);
}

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
    yuy2OutputInitAreaSse2(g);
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
