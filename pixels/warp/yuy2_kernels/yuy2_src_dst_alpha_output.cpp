// YUY2 output from a source with an alpha plane into a destination with
// one: the colour line holds the colour premultiplied about black, the alpha
// line its Q14 alpha, resampled by the opaque group's samplers (the alpha
// with the luma's weights, rounded to Q12), and every drawn pixel composes
// colour and opacity into the destination bytes and its unsigned Q12 alpha
// elements, straight or premultiplied, blended or accumulated.
//
// Alpha elements saturate at 0..65535; a straight pixel whose divisor is not
// positive keeps its colour and alpha; every stored byte is limited to
// 0..255, so a level above full strength cannot wrap.
#include <algorithm>
#include <cstdint>

#include "output_contract.h"
#include "yuy2_output_walk.h"
#include "yuy2_src_alpha_simd.h"

namespace warp {
namespace {

using namespace yuy2_out;

inline uint8_t byte(int32_t v) { return static_cast<uint8_t>(clamp255(v)); }
inline uint16_t element(int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); }

// The luma taken out of premultiplied form where the alpha passes opaque.
inline int32_t lumaTerm(int32_t y, int32_t sa) { return sa > 4096 ? (y - 16) * 4096 / sa : y - 16; }

struct BothAlphaComposer {
  uint8_t* row;
  uint16_t* alpha;
  int32_t line_coverage, level;
  bool accumulate, premultiplied, area;

  BothAlphaComposer(const map_line_context* c, bool area_kernel)
      : row(c->dst_line),
        alpha(c->dst_alpha_line),
        line_coverage(c->line_coverage),
        level(c->level),
        accumulate(c->accumulate != 0),
        premultiplied(c->dst_alpha_kind == 2),
        area(area_kernel) {}

  int32_t weight(int32_t cov) const {
    return ((((cov * line_coverage) + 0x1FFFF) >> 18) * level + 2048) >> 12;
  }

  // A pixel outside the pair path with weight w: luma y, chroma u v (even
  // pixels), alpha sa (Q12), all unclamped.
  void single(int32_t p, int32_t w, bool even, int32_t y, int32_t u, int32_t v, int32_t sa) const {
    if (sa < 1) return;
    const int32_t ty = lumaTerm(y, sa);
    const int32_t aw = sa > 4096 ? w : (w * sa + 2048) >> 12;
    uint8_t* b = row + 2 * p;
    const int32_t a = alpha[p];
    int32_t k = 0;
    if (premultiplied) {
      if (accumulate) {
        alpha[p] = element(a + aw);
        b[0] = byte(b[0] + ((ty * w + 2048) >> 12));
      } else {
        alpha[p] = element(((a * (4096 - aw) + 2048) >> 12) + aw);
        b[0] = byte((((b[0] - 16) * (4096 - aw) + ty * w + 2048) >> 12) + 16);
      }
    } else {
      k = accumulate ? a : ((4096 - aw) * a + 2048) >> 12;
      if (aw > 0) {
        const int32_t d = k + aw;
        if (d <= 0) return;  // nothing to divide by: the pixel stays as it is
        alpha[p] = element(d);
        b[0] = byte(((b[0] - 16) * k + ty * w) / d + 16);
      }
    }
    if (!even) return;
    const int32_t n = alpha[p];
    if (n == 0) return;
    if (premultiplied) {
      if (accumulate) {
        b[1] = byte(b[1] + (((u - 128) * w + 2048) >> 12));
        b[3] = byte(b[3] + (((v - 128) * w + 2048) >> 12));
      } else {
        b[1] = byte((((b[1] - 128) * (4096 - aw) + (u - 128) * w + 2048) >> 12) + 128);
        b[3] = byte((((b[3] - 128) * (4096 - aw) + (v - 128) * w + 2048) >> 12) + 128);
      }
    } else {
      b[1] = byte(((b[1] - 128) * k + (u - 128) * w) / n + 128);
      b[3] = byte(((b[3] - 128) * k + (v - 128) * w) / n + 128);
    }
  }

  // Luma and alpha of one pixel of a pair at full level; returns the k its
  // chroma takes, or -1 where the pixel is not drawn.
  int32_t pairLumaFull(int32_t p, int32_t y, int32_t sa) const {
    if (sa < 1) return -1;
    uint8_t* b = row + 2 * p;
    if (sa >= 4096) {
      b[0] = byte(sa == 4096 ? y : (y - 16) * 4096 / sa + 16);
      alpha[p] = 4096;
      return 0;
    }
    const int32_t a = alpha[p];
    if (accumulate) {
      // Accumulating sets whole pairs: what adding gives on a transparent
      // pixel, which callers tiling a picture rely on.
      b[0] = byte(premultiplied ? y : (y - 16) * 4096 / sa + 16);
      alpha[p] = element(sa);
      return 0;
    }
    const int32_t k = ((4096 - sa) * a + 2048) >> 12;
    if (premultiplied)
      b[0] = byte((((b[0] - 16) * (4096 - sa) + 2048) >> 12) + y);
    else
      b[0] = byte(((b[0] - 16) * k + (y - 16) * 4096) / (sa + k) + 16);
    alpha[p] = element(k + sa);
    return k;
  }

  // The pair rule at full level: s holds Y0 A0 U V Y1 A1.
  void pairFull(int32_t p, const int32_t* s) const {
    const int32_t sa = s[1];
    const int32_t k = pairLumaFull(p, s[0], sa);
    pairLumaFull(p + 1, s[4], s[5]);
    if (k < 0) return;
    uint8_t* b = row + 2 * p;
    const int32_t u = s[2], v = s[3];
    if (premultiplied) {
      if (accumulate) {
        b[1] = byte(u);
        b[3] = byte(v);
      } else {
        // The old chroma keeps 4096 − alpha unlimited, also past opaque,
        // where the luma counts the alpha as opaque.
        b[1] = byte((((b[1] - 128) * (4096 - sa) + 2048) >> 12) + u);
        b[3] = byte((((b[3] - 128) * (4096 - sa) + 2048) >> 12) + v);
      }
      return;
    }
    const int32_t n = alpha[p];
    if (n <= 0) return;
    b[1] = byte(((b[1] - 128) * k + (u - 128) * 4096) / n + 128);
    b[3] = byte(((b[3] - 128) * k + (v - 128) * 4096) / n + 128);
  }

  struct Drawn {
    bool drawn;  // luma and alpha written (or left alone by the rule)
    int32_t aw, k;
  };

  Drawn pairLumaLevel(int32_t p, int32_t y, int32_t sa) const {
    if (sa < 1) return {false, 0, 0};
    const int32_t L = level;
    const int32_t aw = sa > 4096 ? L : (sa * L + 2048) >> 12;
    const int32_t ty = lumaTerm(y, sa);
    uint8_t* b = row + 2 * p;
    const int32_t a = alpha[p];
    if (premultiplied) {
      if (accumulate) {
        b[0] = byte(((ty * L + 2048) >> 12) + 16);
        alpha[p] = element(aw);
      } else {
        b[0] = byte((((b[0] - 16) * (4096 - aw) + ty * L + 2048) >> 12) + 16);
        alpha[p] = element(((a * (4096 - aw) + 2048) >> 12) + aw);
      }
      return {true, aw, 0};
    }
    if (accumulate) {
      if (aw > 0) {
        b[0] = byte(ty * L / aw + 16);
        alpha[p] = element(aw);
      }
      return {true, aw, 0};
    }
    const int32_t k = ((4096 - aw) * a + 2048) >> 12;
    const int32_t d = aw + k;
    if (d <= 0) return {false, aw, k};  // nothing to divide by: the pixel stays
    b[0] = byte(((b[0] - 16) * k + ty * L) / d + 16);
    alpha[p] = element(d);
    return {true, aw, k};
  }

  // The pair rule at other levels.
  void pairLevel(int32_t p, const int32_t* s) const {
    const Drawn e = pairLumaLevel(p, s[0], s[1]);
    pairLumaLevel(p + 1, s[4], s[5]);
    if (!e.drawn) return;
    if (area && e.aw <= 0) return;
    uint8_t* b = row + 2 * p;
    const int32_t u = s[2], v = s[3], L = level;
    if (premultiplied) {
      if (accumulate) {
        b[1] = byte((((u - 128) * L + 2048) >> 12) + 128);
        b[3] = byte((((v - 128) * L + 2048) >> 12) + 128);
      } else {
        b[1] = byte((((b[1] - 128) * (4096 - e.aw) + (u - 128) * L + 2048) >> 12) + 128);
        b[3] = byte((((b[3] - 128) * (4096 - e.aw) + (v - 128) * L + 2048) >> 12) + 128);
      }
      return;
    }
    if (accumulate) {
      if (e.aw <= 0) return;
      b[1] = byte((u - 128) * L / e.aw + 128);
      b[3] = byte((v - 128) * L / e.aw + 128);
      return;
    }
    const int32_t n = alpha[p];
    if (n <= 0) return;
    b[1] = byte(((b[1] - 128) * e.k + (u - 128) * L) / n + 128);
    b[3] = byte(((b[3] - 128) * e.k + (v - 128) * L) / n + 128);
  }
};

// fast(out, p, n) may compose the first pairs of a run itself, advancing
// the sampler past them, and returns how many it did.
template <class Sampler, class Fast>
void walkBothAlpha(const map_line_context* c, const map_segment* s, Sampler& smp, bool area,
                   Fast&& fast) {
  const BothAlphaComposer out(c, area);
  smp.alpha_q12 = true;
  auto pairs = [&](int32_t p, int32_t n) {
    const int32_t done = fast(out, p, n);
    p += 2 * done;
    for (int32_t k = done; k < n; ++k, p += 2) {
      int32_t v[6];
      smp.pairAlpha(v);
      if (out.level == 4096)
        out.pairFull(p, v);
      else
        out.pairLevel(p, v);
    }
  };
  auto pixel = [&](int32_t p, int32_t cov, bool even) {
    int32_t v[4] = {0, 0, 0, 0};
    smp.singleAlpha(even, v);
    out.single(p, out.weight(cov), even, v[0], v[1], v[2], v[3]);
  };
  walkSpan(c, s, pairs, pixel);
}

inline int32_t noFastRun(const BothAlphaComposer&, int32_t, int32_t) { return 0; }

// A run at a 1:1 step and full level whose luma and chroma rows read one
// tap each goes to the SIMD member.
template <int K>
int32_t loneTapRun(TapSampler<K>& smp, const BothAlphaComposer& out, int32_t p, int32_t n) {
  if (out.level != 4096 || smp.step != 0x10000 || smp.lone < 0 || n < 4) return 0;
  const int32_t i = smp.x >> 16;
  const int32_t t = smp.lone_chroma[i & 1];
  if (t < 0) return 0;
  const int32_t ph = (smp.x >> 12) & 15;
  const int32_t q = (ph >> 1) + ((i & 1) ? 8 : 0);
  const yuy2_lone_run r{smp.l + 2 * (i - 7 + smp.lone), smp.l + 4 * ((i >> 1) - 7 + t),
                        smp.al + (i + smp.lone - 7),    smp.luma_rows[16 * ph + smp.lone],
                        smp.chroma_rows[16 * q + t],    true};
  const int32_t done =
      yuy2LoneRunDstSse2(out.row + 2 * p, out.alpha + p, r, n, out.premultiplied, out.accumulate);
  smp.x += done * 2 * smp.step;
  return done;
}

// An edge span: one sample, nothing at all where it is transparent; every
// pixel drawn singly.
void edgeSpan(const map_line_context* c, int32_t col, int32_t first, int32_t width, int32_t i,
              int32_t ui, int32_t vi) {
  const int16_t* l = c->colour_line;
  const int32_t sa = (c->alpha_line[i] + 2) >> 2;
  if (sa < 1) return;
  const int32_t y = l[2 * i] >> 5, u = l[ui] >> 5, v = l[vi] >> 5;
  const BothAlphaComposer out(c, false);
  map_span_walk walk(col, first, width);
  do {
    out.single(walk.col, out.weight(walk.coverage), evenPixel(c->dst_line, walk.col), y, u, v, sa);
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
    walkBothAlpha(c, s, smp, false, [&](const BothAlphaComposer& out, int32_t p, int32_t n) {
      return loneTapRun(smp, out, p, n);
    });
  else
    walkBothAlpha(c, s, smp, false, noFastRun);
}

void linearKernel(const map_line_context* c, const map_segment* s) {
  LinearSampler smp;
  smp.x = s->src_pos;
  smp.step = c->h_step;
  smp.l = c->colour_line;
  smp.al = c->alpha_line;
  walkBothAlpha(c, s, smp, false, noFastRun);
}

void areaKernel(const map_line_context* c, const map_segment* s) {
  AreaSampler smp(c, s);
  walkBothAlpha(c, s, smp, true, noFastRun);
}

}  // namespace

void yuy2SrcDstAlphaInitPlain(map_output_group* g) {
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

void yuy2SrcDstAlphaInitSse2(map_output_group* g) {
  g->slot[4] = tapKernel<0, true>;
  g->slot[5] = tapKernel<1, true>;
  g->slot[6] = tapKernel<2, true>;
  g->slot[7] = tapKernel<3, true>;
  g->slot[8] = tapKernel<4, true>;
  g->slot[9] = tapKernel<5, true>;
  g->slot[10] = tapKernel<6, true>;
  g->slot[11] = tapKernel<7, true>;
}

void yuy2SrcDstAlphaInit(plat::CpuLevel level, map_output_group* g) {
  yuy2SrcDstAlphaInitPlain(g);
  if (level >= plat::CpuLevel::SSE2) yuy2SrcDstAlphaInitSse2(g);
}

const map_output_group& yuy2_output_group_src_dst_alpha() {
  static const map_output_group g = [] {
    map_output_group t;
    yuy2SrcDstAlphaInit(plat::cpuLevel(), &t);
    return t;
  }();
  return g;
}

}  // namespace warp
