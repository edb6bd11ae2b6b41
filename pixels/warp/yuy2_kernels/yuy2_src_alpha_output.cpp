// YUY2 output over an opaque destination from a source with an alpha plane:
// the colour line holds the colour premultiplied about black (16, 128), the
// alpha line its Q14 alpha, both resampled by the opaque group's samplers
// and walk, and every drawn pixel composes the source over the destination.
//
// The checked mode (slots 6 to 11 always, slots 2 to 5 unless the values lie
// in range at full level) leaves transparent pixels alone and takes the
// luma of alpha above one back to straight form; the fast mode of slots 2 to
// 5 takes the alpha as it comes. Every stored byte is limited to 0..255 in
// both modes, so that an accumulated alpha above one, or a level above full
// strength, cannot wrap white into black.
#include <cstdint>

#include "output_contract.h"
#include "yuy2_output_walk.h"
#include "yuy2_src_alpha_simd.h"

namespace warp {
namespace {

using namespace yuy2_out;

inline uint8_t byte(int32_t v) { return static_cast<uint8_t>(clamp255(v)); }

struct SrcAlphaComposer {
  uint8_t* row;
  int32_t line_coverage, level;
  bool accumulate, checked, area;

  SrcAlphaComposer(const map_line_context* c, bool check, bool area_kernel)
      : row(c->dst_line),
        line_coverage(c->line_coverage),
        level(c->level),
        accumulate(c->accumulate != 0),
        checked(check || c->overshoot != 0 || c->level != 4096),
        area(area_kernel) {}

  static int32_t straight(int32_t y, int32_t a) { return (y - 16) * 16384 / a + 16; }

  // One pixel: luma y, chroma u v (even pixels), alpha a.
  void single(int32_t p, int32_t cov, bool even, int32_t y, int32_t u, int32_t v, int32_t a,
              bool check) const {
    if (check && a <= 0) return;
    const bool over = check && a > 16384;
    const int32_t w = ((((cov * line_coverage) + 0x7FFF) >> 16) * level + 0x800) >> 12;
    uint8_t* b = row + 2 * p;
    if (accumulate) {
      const int32_t d = over ? (y - 16) * 16384 / a : y - 16;
      b[0] = byte(b[0] + ((d * w + 0x2000) >> 14));
      if (even) {
        b[1] = byte(b[1] + (((u - 128) * w + 0x2000) >> 14));
        b[3] = byte(b[3] + (((v - 128) * w + 0x2000) >> 14));
      }
      return;
    }
    int32_t aw;
    if (over) {
      aw = w;
      b[0] = byte((straight(y, a) * w + (16384 - w) * b[0] + 0x2000) >> 14);
    } else {
      aw = (w * a + 0x2000) >> 14;
      b[0] = byte((((b[0] - 16) * (16384 - aw) + (y - 16) * w + 0x2000) >> 14) + 16);
    }
    if (even) {
      b[1] = byte((((b[1] - 128) * (16384 - aw) + (u - 128) * w + 0x2000) >> 14) + 128);
      b[3] = byte((((b[3] - 128) * (16384 - aw) + (v - 128) * w + 0x2000) >> 14) + 128);
    }
  }

  // A whole pair: Y0 A0 U V Y1 A1.
  void pair(int32_t p, const int32_t* s) const {
    uint8_t* b = row + 2 * p;
    const int32_t u = s[2], v = s[3], a0 = s[1];
    if (level == 4096) {
      auto luma = [&](uint8_t& d, int32_t y, int32_t a) {
        if (checked && a <= 0) return;
        if (checked && a > 16384)
          d = byte(straight(y, a));
        else
          d = byte((((d - 16) * (16384 - a) + 0x2000) >> 14) + y);
      };
      luma(b[0], s[0], a0);
      luma(b[2], s[4], s[5]);
      if (checked && a0 <= 0) return;
      // The chroma takes the even pixel's alpha unlimited.
      b[1] = byte((((b[1] - 128) * (16384 - a0) + 0x2000) >> 14) + u);
      b[3] = byte((((b[3] - 128) * (16384 - a0) + 0x2000) >> 14) + v);
      return;
    }
    const int32_t L = level;
    auto luma = [&](uint8_t& d, int32_t y, int32_t a) {
      if (a <= 0) return 0;
      if (a > 16384) {
        d = byte((straight(y, a) * L + (4096 - L) * d + 0x800) >> 12);
        return L;
      }
      const int32_t aL = (a * L + 0x2000) >> 14;
      d = byte((((d - 16) * (4096 - aL) + (y - 16) * L + 0x800) >> 12) + 16);
      return aL;
    };
    const int32_t aL0 = luma(b[0], s[0], a0);
    luma(b[2], s[4], s[5]);
    if (area ? aL0 <= 0 : a0 <= 0) return;
    b[1] = byte((((b[1] - 128) * (4096 - aL0) + (u - 128) * L + 0x800) >> 12) + 128);
    b[3] = byte((((b[3] - 128) * (4096 - aL0) + (v - 128) * L + 0x800) >> 12) + 128);
  }
};

// fast(out, p, n) may compose the first pairs of a run itself, advancing
// the sampler past them, and returns how many it did.
template <class Sampler, class Fast>
void walkSrcAlpha(const map_line_context* c, const map_segment* s, Sampler& smp, bool check,
                  bool area, Fast&& fast) {
  const SrcAlphaComposer out(c, check, area);
  auto pairs = [&](int32_t p, int32_t n) {
    const int32_t done = fast(out, p, n);
    p += 2 * done;
    for (int32_t k = done; k < n; ++k, p += 2) {
      int32_t v[6];
      smp.pairAlpha(v);
      out.pair(p, v);
    }
  };
  auto pixel = [&](int32_t p, int32_t cov, bool even) {
    int32_t v[4] = {0, 0, 0, 0};
    smp.singleAlpha(even, v);
    out.single(p, cov, even, v[0], v[1], v[2], v[3], out.checked);
  };
  walkSpan(c, s, pairs, pixel);
}

inline int32_t noFastRun(const SrcAlphaComposer&, int32_t, int32_t) { return 0; }

// A run at a 1:1 step and full level whose luma and chroma rows read one
// tap each goes to the SIMD member.
template <int K>
int32_t loneTapRun(TapSampler<K>& smp, const SrcAlphaComposer& out, int32_t p, int32_t n) {
  if (out.level != 4096 || smp.step != 0x10000 || smp.lone < 0 || n < 4) return 0;
  const int32_t i = smp.x >> 16;
  const int32_t t = smp.lone_chroma[i & 1];
  if (t < 0) return 0;
  const int32_t ph = (smp.x >> 12) & 15;
  const int32_t q = (ph >> 1) + ((i & 1) ? 8 : 0);
  const yuy2_lone_run r{smp.l + 2 * (i - 7 + smp.lone), smp.l + 4 * ((i >> 1) - 7 + t),
                        smp.al + (i + smp.lone - 7),    smp.luma_rows[16 * ph + smp.lone],
                        smp.chroma_rows[16 * q + t],    out.checked};
  const int32_t done = yuy2LoneRunSse2(out.row + 2 * p, r, n);
  smp.x += done * 2 * smp.step;
  return done;
}

// An edge span: one sample, nothing at all where it is transparent; every
// pixel drawn singly.
void edgeSpan(const map_line_context* c, int32_t col, int32_t first, int32_t width, int32_t i,
              int32_t ui, int32_t vi) {
  const int16_t* l = c->colour_line;
  int32_t a = c->alpha_line[i];
  if (a <= 0) return;
  int32_t y = l[2 * i] >> 5;
  if (a > 16384) {
    y = SrcAlphaComposer::straight(y, a);
    a = 16384;
  }
  y = clamp255(y);
  const int32_t u = clamp255(l[ui] >> 5), v = clamp255(l[vi] >> 5);
  const SrcAlphaComposer out(c, false, false);
  map_span_walk walk(col, first, width);
  do {
    out.single(walk.col, walk.coverage, evenPixel(c->dst_line, walk.col), y, u, v, a, false);
  } while (walk.next());
}

void leftEdge(const map_line_context* c, const map_segment* s) {
  const int32_t i = s->pad_left;
  edgeSpan(c, s->left_col, s->left_first, s->left_width, i, 2 * i + 1, 2 * i + 3);
}

void rightEdge(const map_line_context* c, const map_segment* s) {
  const int32_t i = s->last_index;
  edgeSpan(c, s->right_col, s->right_first, s->right_width, i, 2 * i - 1, 2 * i + 1);
}

template <int K, bool Simd>
void tapKernel(const map_line_context* c, const map_segment* s) {
  TapSampler<K> smp;
  smp.x = s->src_pos;
  smp.step = c->h_step;
  smp.l = c->colour_line;
  smp.al = c->alpha_line;
  smp.luma_rows = c->h_coef_luma;
  smp.chroma_rows = c->h_coef_chroma;
  smp.kc = supportHalfWidth(c->h_coef_chroma, K);
  smp.findLoneTap();
  if constexpr (Simd)
    walkSrcAlpha(c, s, smp, K >= 2, false, [&](const SrcAlphaComposer& out, int32_t p, int32_t n) {
      return loneTapRun(smp, out, p, n);
    });
  else
    walkSrcAlpha(c, s, smp, K >= 2, false, noFastRun);
}

void linearKernel(const map_line_context* c, const map_segment* s) {
  LinearSampler smp;
  smp.x = s->src_pos;
  smp.step = c->h_step;
  smp.l = c->colour_line;
  smp.al = c->alpha_line;
  walkSrcAlpha(c, s, smp, false, false, noFastRun);
}

void areaKernel(const map_line_context* c, const map_segment* s) {
  AreaSampler smp(c, s);
  walkSrcAlpha(c, s, smp, false, true, noFastRun);
}

}  // namespace

void yuy2SrcAlphaInitPlain(map_output_group* g) {
  *g = {{
      leftEdge,
      rightEdge,
      areaKernel,
      linearKernel,
      tapKernel<0, false>,
      tapKernel<1, false>,
      tapKernel<2, false>,
      tapKernel<3, false>,
      tapKernel<4, false>,
      tapKernel<5, false>,
      tapKernel<6, false>,
      tapKernel<7, false>,
      map_output_empty,
  }};
}

void yuy2SrcAlphaInitSse2(map_output_group* g) {
  g->slot[4] = tapKernel<0, true>;
  g->slot[5] = tapKernel<1, true>;
  g->slot[6] = tapKernel<2, true>;
  g->slot[7] = tapKernel<3, true>;
  g->slot[8] = tapKernel<4, true>;
  g->slot[9] = tapKernel<5, true>;
  g->slot[10] = tapKernel<6, true>;
  g->slot[11] = tapKernel<7, true>;
}

void yuy2SrcAlphaInit(plat::CpuLevel level, map_output_group* g) {
  yuy2SrcAlphaInitPlain(g);
  if (level >= plat::CpuLevel::SSE2) yuy2SrcAlphaInitSse2(g);
}

const map_output_group& yuy2_output_group_src_alpha() {
  static const map_output_group g = [] {
    map_output_group t;
    yuy2SrcAlphaInit(plat::cpuLevel(), &t);
    return t;
  }();
  return g;
}

}  // namespace warp
