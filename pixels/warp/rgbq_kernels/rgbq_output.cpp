// The four RGBQ output groups: sources without and with an alpha plane,
// over destinations without and with one. Slot n of the groups differs
// only in the composer.
#include "rgbq_output.h"

#include "rgbq_output_walk.h"
#include "rgbq_src_alpha_compose.h"

namespace warp {
namespace {

using namespace rgbq_out;

// Hands line pixel pad_left to edgeSpan as the colour for the whole span. With the opaque and
// destination-alpha composers one column is composed before the walk is tested, so the span must
// not be empty.
template <class Composer>
void leftEdge(const map_line_context* c, const map_segment* s) {
  edgeSpan<Composer>(c, s->left_col, s->left_first, s->left_width, s->pad_left);
}

template <class Composer>
void rightEdge(const map_line_context* c, const map_segment* s) {
  edgeSpan<Composer>(c, s->right_col, s->right_first, s->right_width, s->last_index);
}

// The sampler divides src_pos by h_step, so h_step must not be zero. Here h_step is the width of a
// line pixel, not an advance: 0x8000 makes each column average two line pixels.
template <class Composer>
void areaKernel(const map_line_context* c, const map_segment* s) {
  AreaSampler smp(c, s);
  walkInterior<Composer>(c, s, smp);
}

// Here h_step is the advance per column in 16.16: 0x8000 moves half a line pixel. Pixel i + 1 is
// read even when the fraction is 0, so the line must extend one pixel past the last position.
template <class Composer>
void linearKernel(const map_line_context* c, const map_segment* s) {
  LinearSampler smp{c->colour_line, s->src_pos, c->h_step, c->alpha_line};
  walkInterior<Composer>(c, s, smp);
}

// M selects 2(M + 1) taps, from line pixel i - M to i + 1 + M, and the line must be readable that
// far. The top four fraction bits pick the bank row: position 0x18000 gives pixel 1, row 8.
template <class Composer, int M>
void tapKernel(const map_line_context* c, const map_segment* s) {
  TapSampler<M> smp{c->colour_line, c->h_coef_luma, s->src_pos, c->h_step, c->alpha_line};
  walkInterior<Composer>(c, s, smp);
}

// Slots are filled by position, and the SSE2 members replace taps 1 to 7 through
// map_output_filter_slot, so this order must agree with that index.
template <class Composer>
void initPlain(map_output_group* g) {
  *g = {{
      leftEdge<Composer>,
      rightEdge<Composer>,
      areaKernel<Composer>,
      linearKernel<Composer>,
      tapKernel<Composer, 0>,
      tapKernel<Composer, 1>,
      tapKernel<Composer, 2>,
      tapKernel<Composer, 3>,
      tapKernel<Composer, 4>,
      tapKernel<Composer, 5>,
      tapKernel<Composer, 6>,
      tapKernel<Composer, 7>,
      map_output_empty,
  }};
}

}  // namespace

void rgbqOutputInitPlain(map_output_group* g) { initPlain<OpaqueComposer>(g); }
void rgbqOutputDstAlphaInitPlain(map_output_group* g) { initPlain<AlphaComposer>(g); }
void rgbqOutputSrcAlphaInitPlain(map_output_group* g) { initPlain<SrcAlphaComposer>(g); }
void rgbqOutputSrcDstAlphaInitPlain(map_output_group* g) { initPlain<SrcDstAlphaComposer>(g); }

// The plain fill comes first because the SSE2 step sets only the filters for M 1 to 7; the reverse
// order would overwrite them.
void rgbqOutputInit(plat::CpuLevel level, map_output_group* g) {
  rgbqOutputInitPlain(g);
  if (level >= plat::CpuLevel::SSE2) rgbqOutputInitSse2(g);
}

void rgbqOutputDstAlphaInit(plat::CpuLevel level, map_output_group* g) {
  rgbqOutputDstAlphaInitPlain(g);
  if (level >= plat::CpuLevel::SSE2) rgbqOutputDstAlphaInitSse2(g);
}

// The group is built on the first call, under the language's guarded static initialisation, and
// later calls return the same object.
const map_output_group& rgbq_output_group() {
  static const map_output_group g = [] {
    map_output_group t;
    rgbqOutputInit(plat::cpuLevel(), &t);
    return t;
  }();
  return g;
}

const map_output_group& rgbq_output_group_dst_alpha() {
  static const map_output_group g = [] {
    map_output_group t;
    rgbqOutputDstAlphaInit(plat::cpuLevel(), &t);
    return t;
  }();
  return g;
}

void rgbqOutputSrcAlphaInit(plat::CpuLevel level, map_output_group* g) {
  rgbqOutputSrcAlphaInitPlain(g);
  if (level >= plat::CpuLevel::SSE2) rgbqOutputSrcAlphaInitSse2(g);
}

const map_output_group& rgbq_output_group_src_alpha() {
  static const map_output_group g = [] {
    map_output_group t;
    rgbqOutputSrcAlphaInit(plat::cpuLevel(), &t);
    return t;
  }();
  return g;
}

void rgbqOutputSrcDstAlphaInit(plat::CpuLevel level, map_output_group* g) {
  rgbqOutputSrcDstAlphaInitPlain(g);
  if (level >= plat::CpuLevel::SSE2) rgbqOutputSrcDstAlphaInitSse2(g);
}

const map_output_group& rgbq_output_group_src_dst_alpha() {
  static const map_output_group g = [] {
    map_output_group t;
    rgbqOutputSrcDstAlphaInit(plat::cpuLevel(), &t);
    return t;
  }();
  return g;
}

}  // namespace warp
