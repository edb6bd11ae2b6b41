// Roll's kernels: the two six-slot tables, the line filters behind them and
// the two output routines.
#include <cstddef>
#include <cstring>

#include "quad/quad_line.h"
#include "quad/quad_output.h"
#include "quad/roll.h"

namespace warp {
namespace {

// Turns a set of source lines into one destination line in two stages that meet in the quad line.
// A kernel gathers row pointers and taps for its slot, runs the plain or SSE2 filter from the
// routine table into entry 2 onward, repeats the first pixel to its left, and calls the output
// routine from the context. That routine reads the entries pair by pair, smooths the chroma
// horizontally and lets quad_writer undo the premultiplication and apply the level.
constexpr int32_t kOffsetY = 16, kOffsetC = 128;

// Q14 taps on 8-bit samples are shifted by 9 rather than 14, which leaves the factor 32 of the
// line: 255 at full weight becomes 8160.
template <int N>
void filterPlain(int16_t* quad, const uint8_t* const* rows, const int16_t* taps, int32_t pixels) {
  for (int32_t x = 0; x < pixels; ++x) {
    int32_t v = 0, u = 0, y = 0, a = 0;
    for (int j = 0; j < N; ++j) {
      const uint8_t* p = rows[j] + 4 * static_cast<ptrdiff_t>(x);
      v += taps[j] * p[0];
      u += taps[j] * p[1];
      y += taps[j] * p[2];
      a += taps[j] * p[3];
    }
    int16_t* q = quad + 4 * x;
    q[kQuadV] = static_cast<int16_t>(v >> 9);
    q[kQuadU] = static_cast<int16_t>(u >> 9);
    q[kQuadY] = static_cast<int16_t>(y >> 9);
    // The product is taken in 64 bits, then shifted to Q14: an opaque pixel at full weight gives
    // 16383.
    q[kQuadA] = static_cast<int16_t>((int64_t{257} * a) >> 16);
  }
}

// Each line is premultiplied before the taps are applied, so a transparent line adds no colour to
// its neighbours. Luma 116 at alpha 128 gives aj = 8224 and (100 * 8224) >> 9 = 1606; with one
// full tap and the offset of 512 the entry is 2118.
template <int N>
void premulFilterPlain(int16_t* quad, const uint8_t* const* rows, const int16_t* taps,
                       int32_t pixels) {
  for (int32_t x = 0; x < pixels; ++x) {
    int32_t v = 0, u = 0, y = 0, a = 0;
    for (int j = 0; j < N; ++j) {
      const uint8_t* p = rows[j] + 4 * static_cast<ptrdiff_t>(x);
      const int32_t aj = quad_alpha(p[3]);
      v += taps[j] * (((p[0] - kOffsetC) * aj) >> 9);
      u += taps[j] * (((p[1] - kOffsetC) * aj) >> 9);
      y += taps[j] * (((p[2] - kOffsetY) * aj) >> 9);
      a += taps[j] * aj;
    }
    int16_t* q = quad + 4 * x;
    // The offsets are added after the weighting, so black and neutral stay exact whatever the taps
    // add up to.
    q[kQuadV] = static_cast<int16_t>((v >> 14) + 32 * kOffsetC);
    q[kQuadU] = static_cast<int16_t>((u >> 14) + 32 * kOffsetC);
    q[kQuadY] = static_cast<int16_t>((y >> 14) + 32 * kOffsetY);
    q[kQuadA] = static_cast<int16_t>(a >> 14);
  }
}

// Valid only because line is the first member of roll_line_context and the kernels are handed the
// line of such a context.
const roll_line_context* rollContext(const map_line_context* c) {
  return reinterpret_cast<const roll_line_context*>(c);
}

// Slot 0 takes row offset 0 alone at full weight; slot h the rows of
// offsets 1 - h to h with taps 7 + j of the phase's row.
template <int H, bool Premul>
void rollKernel(const map_line_context* c, const map_segment* s) {
  constexpr int n = H == 0 ? 1 : 2 * H;
  const uint8_t* rows[n];
  int16_t taps[n];
  if constexpr (H == 0) {
    rows[0] = c->src_rows[map_row_entry(0)];
    taps[0] = 16384;
  } else {
    const int16_t* row = c->v_coef + 16 * c->v_phase;
    for (int j = 1 - H; j <= H; ++j) {
      // Offsets start at 1 - H, so they are moved to index 0: for H = 2, offsets -1 to 2 fill
      // rows[0] to rows[3] with taps row[6] to row[9].
      rows[j - (1 - H)] = c->src_rows[map_row_entry(j)];
      taps[j - (1 - H)] = row[7 + j];
    }
  }
  const roll_filter_routines& r = rollFilterRoutines();
  const roll_filter_fn f = Premul ? r.premul_filter[H] : r.filter[H];
  const int32_t pixels = s->src_end - s->src_first;
  if (pixels > 0) {
    f(quad_entry(c, 2), rows, taps, pixels);
    // The chroma filter of the first pair reads one entry to the left of entry 2, so the first
    // pixel is repeated there.
    std::memcpy(quad_entry(c, 1), quad_entry(c, 2), 4 * sizeof(int16_t));
  }
  rollContext(c)->output(c, s);
}

template <class F>
void rollOutput(const map_line_context* c, const map_segment* s) {
  const quad_writer<F> w{reinterpret_cast<typename F::sample*>(c->dst_line), c->dst_alpha_line,
                         c->level, c->dst_alpha_kind == MAP_ALPHA_KIND_PREMULTIPLIED_DEST,
                         quad_zero_alpha::keep};
  // The width is in 16.16 and a pair is two columns, hence the shift by 17.
  const int32_t pairs = s->span_width >> 17;
  const int32_t first = s->src_pos >> 16;
  for (int32_t m = 0; m < pairs; ++m) {
    const int32_t x = s->span_col + 2 * m;
    const int16_t* q0 = quad_entry(c, first + 2 * m);
    const int16_t* ql = q0 - 4;
    const int16_t* q1 = q0 + 4;
    // Q14 is rounded to Q12, so that opaque 16383 becomes exactly 4096.
    const int32_t a0 = (q0[kQuadA] + 2) >> 2, a1 = (q1[kQuadA] + 2) >> 2;
    const int32_t y0 = static_cast<int32_t>(quad_scaled<F>(q0[kQuadY], 0));
    const int32_t y1 = static_cast<int32_t>(quad_scaled<F>(q1[kQuadY], 0));
    // The weights 3667, 9050 and 3667 add up to 16384, so neutral chroma, 4096, comes out as 128
    // for YUY2 and 512 for W210.
    const int64_t su = 3667 * (ql[kQuadU] + q1[kQuadU]) + 9050 * q0[kQuadU];
    const int64_t sv = 3667 * (ql[kQuadV] + q1[kQuadV]) + 9050 * q0[kQuadV];
    // The even column goes first because its e0 feeds the chroma; the odd column's alpha affects
    // only its own luma and alpha.
    const int32_t e0 = w.pixel(x, a0, y0);
    w.pixel(x + 1, a1, y1);
    w.chroma(x, a0, e0, static_cast<int32_t>(quad_scaled<F>(su, 14)),
             static_cast<int32_t>(quad_scaled<F>(sv, 14)));
  }
}

}  // namespace

void rollFilterInitPlain(roll_filter_routines* t) {
  *t = {{filterPlain<1>, filterPlain<2>, filterPlain<4>, filterPlain<6>, filterPlain<8>,
         filterPlain<10>},
        {premulFilterPlain<1>, premulFilterPlain<2>, premulFilterPlain<4>, premulFilterPlain<6>,
         premulFilterPlain<8>, premulFilterPlain<10>}};
}

// The plain set must be installed first, since the SSE2 call overwrites it.
void rollFilterInit(plat::CpuLevel level, roll_filter_routines* t) {
  rollFilterInitPlain(t);
  if (level >= plat::CpuLevel::SSE2) rollFilterInitSse2(t);
}

// Built once on first use from the detected CPU level; initialising a function-local static is
// thread-safe in C++.
const roll_filter_routines& rollFilterRoutines() {
  static const roll_filter_routines table = [] {
    roll_filter_routines t;
    rollFilterInit(plat::cpuLevel(), &t);
    return t;
  }();
  return table;
}

const roll_table& roll_kernel_table() {
  static const roll_table t = {{rollKernel<0, false>, rollKernel<1, false>, rollKernel<2, false>,
                                rollKernel<3, false>, rollKernel<4, false>, rollKernel<5, false>}};
  return t;
}

const roll_table& roll_premul_kernel_table() {
  static const roll_table t = {{rollKernel<0, true>, rollKernel<1, true>, rollKernel<2, true>,
                                rollKernel<3, true>, rollKernel<4, true>, rollKernel<5, true>}};
  return t;
}

void roll_output_yuy2(const map_line_context* c, const map_segment* s) {
  rollOutput<quad_yuy2>(c, s);
}
void roll_output_w210(const map_line_context* c, const map_segment* s) {
  rollOutput<quad_w210>(c, s);
}

}  // namespace warp
