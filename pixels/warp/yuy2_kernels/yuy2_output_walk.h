#pragma once
// The parts of the opaque YUY2 output kernels that the plain and the SIMD
// members share: composing into the destination, the walk along a span and
// the plain linear, area and tap samplers.
#include <algorithm>
#include <cstdint>

#include "output_contract.h"

namespace warp {
namespace yuy2_out {

// Pairs sampled at a time for blending: a whole row of most pictures, so
// that the SIMD members keep one plan for every row.
constexpr int32_t kPairBatch = 1024;

inline int32_t clamp255(int32_t v) { return std::clamp(v, 0, 255); }

// Whether pixel p of the row is the first of a pair: told by the byte
// address, since a pair's chroma belongs to its even pixel.
inline bool evenPixel(const uint8_t* row, int32_t p) {
  return (reinterpret_cast<uintptr_t>(row + 2 * p) & 3) == 0;
}

struct Composer {
  uint8_t* row;
  int32_t line_coverage, level;
  bool accumulate;

  explicit Composer(const map_line_context* c)
      : row(c->dst_line),
        line_coverage(c->line_coverage),
        level(c->level),
        accumulate(c->accumulate != 0) {}

  // A pixel with coverage cov (16.16); its chroma only when it is even.
  // Values are already limited to 0..255. The results are limited too, which
  // only matters at levels above full strength.
  void single(int32_t p, int32_t cov, int32_t y, bool even, int32_t u, int32_t v) const {
    const int32_t w = ((((cov * line_coverage) + 0x7FFF) >> 16) * level + 0x800) >> 12;
    uint8_t* b = row + 2 * p;
    if (accumulate) {
      b[0] = static_cast<uint8_t>(clamp255(b[0] + (((y - 16) * w + 8192) >> 14)));
      if (even) {
        b[1] = static_cast<uint8_t>(clamp255(b[1] + (((u - 128) * w + 8192) >> 14)));
        b[3] = static_cast<uint8_t>(clamp255(b[3] + (((v - 128) * w + 8192) >> 14)));
      }
      return;
    }
    const int32_t keep = 16384 - w;
    b[0] = static_cast<uint8_t>(clamp255((keep * b[0] + y * w + 8192) >> 14));
    if (even) {
      b[1] = static_cast<uint8_t>(clamp255((keep * b[1] + u * w + 8192) >> 14));
      b[3] = static_cast<uint8_t>(clamp255((keep * b[3] + v * w + 8192) >> 14));
    }
  }

  // A whole pair at full coverage: set at full level, else blended by the
  // level (limited, so that a level above full strength cannot wrap).
  void pair(int32_t p, int32_t y0, int32_t u, int32_t y1, int32_t v) const {
    uint8_t* b = row + 2 * p;
    if (level == 4096) {
      b[0] = static_cast<uint8_t>(y0);
      b[1] = static_cast<uint8_t>(u);
      b[2] = static_cast<uint8_t>(y1);
      b[3] = static_cast<uint8_t>(v);
      return;
    }
    const int32_t keep = 4096 - level;
    b[0] = static_cast<uint8_t>(clamp255((y0 * level + b[0] * keep + 2048) >> 12));
    b[1] = static_cast<uint8_t>(clamp255((u * level + b[1] * keep + 2048) >> 12));
    b[2] = static_cast<uint8_t>(clamp255((y1 * level + b[2] * keep + 2048) >> 12));
    b[3] = static_cast<uint8_t>(clamp255((v * level + b[3] * keep + 2048) >> 12));
  }
};

// The walk along the interior span: whole pairs where the row is fully
// covered (pairs(p, n) draws n of them from pixel p), the rest pixel by
// pixel (pixel(p, coverage, even)).
template <class Pairs, class Pixel>
void walkSpan(const map_line_context* c, const map_segment* s, Pairs&& pairs, Pixel&& pixel) {
  int32_t p = s->span_col, cov = s->span_first, left = s->span_width;
  const bool full_row = c->line_coverage == 16384;
  for (;;) {
    const bool even = evenPixel(c->dst_line, p);
    if (full_row && cov == 0x10000 && even && left >= 0x20000) {
      const int32_t n = left >> 17;
      pairs(p, n);
      p += 2 * n;
      left &= 0x1FFFF;
      if (left == 0) return;
      cov = std::min(left, 0x10000);
      continue;
    }
    pixel(p, cov, even);
    left -= cov;
    if (left <= 0) return;
    ++p;
    cov = std::min(left, 0x10000);
  }
}

// The opaque group's interior: the sampler yields values in source order.
template <class Sampler>
void walkInterior(const map_line_context* c, const map_segment* s, Sampler& smp) {
  const Composer out(c);
  auto pairs = [&](int32_t p, int32_t count) {
    if (out.level == 4096) {
      // Set at full level: the sampler writes the pairs in place.
      smp.pairs(count, c->dst_line + 2 * p);
      return;
    }
    uint8_t vals[4 * kPairBatch];
    for (int32_t pairs = count; pairs > 0;) {
      const int32_t n = pairs < kPairBatch ? pairs : kPairBatch;
      smp.pairs(n, vals);
      if constexpr (requires { Sampler::blendPairs(c->dst_line, vals, n, out.level); }) {
        // A SIMD member's blend, byte for byte the same as Composer::pair.
        Sampler::blendPairs(c->dst_line + 2 * p, vals, n, out.level);
        p += 2 * n;
      } else {
        for (int32_t k = 0; k < n; ++k, p += 2)
          out.pair(p, vals[4 * k], vals[4 * k + 1], vals[4 * k + 2], vals[4 * k + 3]);
      }
      pairs -= n;
    }
  };
  auto pixel = [&](int32_t p, int32_t cov, bool even) {
    int32_t y, u = 0, v = 0;
    smp.single(even, y, u, v);
    out.single(p, cov, y, even, u, v);
  };
  walkSpan(c, s, pairs, pixel);
}

// Samplers at a 16.16 position that advances by h_step a pixel.
struct PositionSampler {
  int32_t x, step;
  template <class Self>
  void singleAt(Self& self, bool even, int32_t& y, int32_t& u, int32_t& v) {
    y = self.luma(x);
    if (even) self.chroma(x, u, v);
    x += step;
  }
  template <class Self>
  void pairAt(Self& self, int32_t& y0, int32_t& u, int32_t& v, int32_t& y1) {
    y0 = self.luma(x);
    self.chroma(x, u, v);
    y1 = self.luma(x + step);
    x += 2 * step;
  }
  // The same unclamped, with the filtered alpha (premultiplied sources).
  template <class Self>
  void singleAlphaAt(Self& self, bool even, int32_t* v) {
    v[0] = self.lumaRaw(x);
    v[3] = self.alpha(x);
    if (even) self.chromaRaw(x, v[1], v[2]);
    x += step;
  }
  // Y0 A0 U V Y1 A1 of a pair.
  template <class Self>
  void pairAlphaAt(Self& self, int32_t* v) {
    v[0] = self.lumaRaw(x);
    v[1] = self.alpha(x);
    self.chromaRaw(x, v[2], v[3]);
    v[4] = self.lumaRaw(x + step);
    v[5] = self.alpha(x + step);
    x += 2 * step;
  }
  // n whole pairs as bytes Y0 U Y1 V.
  template <class Self>
  void pairsAt(Self& self, int32_t n, uint8_t* vals) {
    for (int32_t k = 0; k < n; ++k) {
      int32_t y0, u, v, y1;
      pairAt(self, y0, u, v, y1);
      vals[4 * k] = uint8_t(y0);
      vals[4 * k + 1] = uint8_t(u);
      vals[4 * k + 2] = uint8_t(y1);
      vals[4 * k + 3] = uint8_t(v);
    }
  }
};

// Linear interpolation between the two line pixels (pairs for chroma)
// around the position, in 64-bit sums.
struct LinearSampler : PositionSampler {
  const int16_t* l;
  const int16_t* al = nullptr;  // the alpha line, for the alpha forms
  bool alpha_q12 = false;       // alpha rounded to Q12 instead of kept in Q14
  int32_t lumaRaw(int32_t pos) const {
    const int32_t i = pos >> 16, f = pos & 0xFFFF;
    const int64_t s = int64_t(l[2 * i]) * (0x10000 - f) + int64_t(l[2 * i + 2]) * f + 0x100000;
    return static_cast<int32_t>(s >> 21);
  }
  int32_t luma(int32_t pos) const { return clamp255(lumaRaw(pos)); }
  int32_t alpha(int32_t pos) const {
    const int32_t i = pos >> 16, f = pos & 0xFFFF;
    const int64_t s = int64_t(al[i]) * (0x10000 - f) + int64_t(al[i + 1]) * f;
    return static_cast<int32_t>(alpha_q12 ? (s + 0x20000) >> 18 : (s + 0x8000) >> 16);
  }
  void chromaRaw(int32_t pos, int32_t& u, int32_t& v) const {
    const int32_t i = pos >> 16, m = i >> 1;
    const int32_t g = (pos & 0xFFFF) + ((i & 1) ? 0x10000 : 0);
    const int64_t su = int64_t(l[4 * m + 1]) * (0x20000 - g) + int64_t(l[4 * m + 5]) * g + 0x200000;
    const int64_t sv = int64_t(l[4 * m + 3]) * (0x20000 - g) + int64_t(l[4 * m + 7]) * g + 0x200000;
    u = static_cast<int32_t>(su >> 22);
    v = static_cast<int32_t>(sv >> 22);
  }
  void chroma(int32_t pos, int32_t& u, int32_t& v) const {
    chromaRaw(pos, u, v);
    u = clamp255(u);
    v = clamp255(v);
  }
  void single(bool even, int32_t& y, int32_t& u, int32_t& v) { singleAt(*this, even, y, u, v); }
  void singleAlpha(bool even, int32_t* v) { singleAlphaAt(*this, even, v); }
  void pairAlpha(int32_t* v) { pairAlphaAt(*this, v); }
  void pairs(int32_t n, uint8_t* vals) { pairsAt(*this, n, vals); }
};

// Box resampling: destination boxes 0x10000 wide over source pixels
// h_step wide (luma), and chroma boxes twice as wide centred on the even
// pixels of either side.
struct AreaSampler {
  const int16_t* l;
  const int16_t* al;
  int64_t s;               // width of one source pixel, destination 16.16
  int64_t j, r;            // luma: current line pixel and what is left of it
  int64_t n, rc;           // chroma: current pair and what is left of its box
  bool alpha_q12 = false;  // alpha rounded to Q12 instead of kept in Q14

  AreaSampler(const map_line_context* c, const map_segment* seg)
      : l(c->colour_line), al(c->alpha_line), s(c->h_step) {
    const int64_t x = seg->src_pos;
    j = x / s;
    r = s - x % s;
    const bool even = evenPixel(c->dst_line, seg->span_col);
    int64_t xc = x + s / 2 + (even ? -0x8000 : 0x8000);
    if (xc < 0) xc = 0;  // the driver keeps src_pos at least half a column in
    n = xc / (2 * s);
    rc = 2 * s - xc % (2 * s);
  }
  // The luma, unclamped, and with Alpha the alpha under the same parts.
  template <bool Alpha>
  int32_t lumaTake(int32_t* alpha) {
    int64_t need = 0x10000, acc = 0x100000, sa = 0;
    for (;;) {
      const int64_t part = std::min(need, r);
      acc += l[2 * j] * part;
      if constexpr (Alpha) sa += al[j] * part;
      if (part == r) {
        ++j;
        r = s;
      } else {
        r -= part;
      }
      if (part == need) break;
      need -= part;
    }
    if constexpr (Alpha)
      *alpha = static_cast<int32_t>(alpha_q12 ? (sa + 0x20000) >> 18 : (sa + 0x8000) >> 16);
    return static_cast<int32_t>(acc >> 21);
  }
  int32_t luma() { return clamp255(lumaTake<false>(nullptr)); }
  void chroma(int32_t& u, int32_t& v) {
    chromaRaw(u, v);
    u = clamp255(u);
    v = clamp255(v);
  }
  void chromaRaw(int32_t& u, int32_t& v) {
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
    u = static_cast<int32_t>(au >> 22);
    v = static_cast<int32_t>(av >> 22);
  }
  void single(bool even, int32_t& y, int32_t& u, int32_t& v) {
    y = luma();
    if (even) chroma(u, v);
  }
  void singleAlpha(bool even, int32_t* v) {
    v[0] = lumaTake<true>(&v[3]);
    if (even) chromaRaw(v[1], v[2]);
  }
  void pairAlpha(int32_t* v) {
    v[0] = lumaTake<true>(&v[1]);
    chromaRaw(v[2], v[3]);
    v[4] = lumaTake<true>(&v[5]);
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

// The half-width beyond which every row of a set has only zero taps, so
// that nothing is read under taps that cannot count.
inline int32_t supportHalfWidth(const int16_t* rows, int32_t k) {
  int32_t need = 0;
  for (int32_t ph = 0; ph < 16; ++ph)
    for (int32_t t = 0; t < 16; ++t)
      if (rows[16 * ph + t] != 0) need = std::max(need, t <= 7 ? 7 - t : t - 8);
  return std::min(need, k);
}

template <int K>
struct TapSampler : PositionSampler {
  const int16_t* l;
  const int16_t* luma_rows;
  const int16_t* chroma_rows;
  int32_t kc;                   // chroma half-width, at most K
  const int16_t* al = nullptr;  // the alpha line, for the alpha forms
  bool alpha_q12 = false;       // alpha rounded to Q12 instead of kept in Q14
  // With a whole-pixel step every pixel takes the same luma phase; where
  // that row has one non-zero tap (a 1:1 map), only that tap is read.
  // The chroma the same, by the parity of the source pixel (constant over
  // the even pixels of such a run).
  int32_t lone = -1, lone_chroma[2] = {-1, -1};
  static int32_t loneTap(const int16_t* r, int32_t k) {
    int32_t nonzero = 0, at = -1;
    for (int32_t t = 7 - k; t <= 8 + k; ++t)
      if (r[t] != 0) ++nonzero, at = t;
    return nonzero == 1 ? at : -1;
  }
  void findLoneTap() {
    lone = lone_chroma[0] = lone_chroma[1] = -1;
    if ((step & 0xFFFF) != 0) return;
    const int32_t ph = (x >> 12) & 15;
    lone = loneTap(luma_rows + 16 * ph, K);
    lone_chroma[0] = loneTap(chroma_rows + 16 * (ph >> 1), kc);
    lone_chroma[1] = loneTap(chroma_rows + 16 * ((ph >> 1) + 8), kc);
  }
  int32_t lumaRaw(int32_t pos) const {
    const int32_t i = pos >> 16;
    const int16_t* r = luma_rows + 16 * ((pos >> 12) & 15);
    const int16_t* base = l + 2 * (i - 7);
    if (lone >= 0) return (r[lone] * base[2 * lone] + 0x40000) >> 19;
    int32_t s = 0x40000;
    for (int t = 7 - K; t <= 8 + K; ++t) s += r[t] * base[2 * t];
    return s >> 19;
  }
  int32_t luma(int32_t pos) const { return clamp255(lumaRaw(pos)); }
  int32_t alpha(int32_t pos) const {
    const int32_t i = pos >> 16;
    const int16_t* r = luma_rows + 16 * ((pos >> 12) & 15);
    int32_t s = 0;
    if (lone >= 0) {
      s = r[lone] * al[i + lone - 7];
    } else {
      for (int t = 7 - K; t <= 8 + K; ++t) s += r[t] * al[i + t - 7];
    }
    return alpha_q12 ? (s + 0x8000) >> 16 : (s + 0x2000) >> 14;
  }
  void chroma(int32_t pos, int32_t& u, int32_t& v) const {
    chromaRaw(pos, u, v);
    u = clamp255(u);
    v = clamp255(v);
  }
  void chromaRaw(int32_t pos, int32_t& u, int32_t& v) const {
    const int32_t i = pos >> 16, m = i >> 1;
    const int32_t q = (((pos >> 12) & 15) >> 1) + ((i & 1) ? 8 : 0);
    const int16_t* r = chroma_rows + 16 * q;
    const int16_t* base = l + 4 * (m - 7);
    int32_t su = 0x40000, sv = 0x40000;
    if (const int32_t t = lone_chroma[i & 1]; t >= 0) {
      su += r[t] * base[4 * t + 1];
      sv += r[t] * base[4 * t + 3];
    } else if (kc == K) {
      // The common case, unrolled.
      for (int t = 7 - K; t <= 8 + K; ++t) {
        su += r[t] * base[4 * t + 1];
        sv += r[t] * base[4 * t + 3];
      }
    } else {
      for (int32_t t = 7 - kc; t <= 8 + kc; ++t) {
        su += r[t] * base[4 * t + 1];
        sv += r[t] * base[4 * t + 3];
      }
    }
    u = su >> 19;
    v = sv >> 19;
  }
  void single(bool even, int32_t& y, int32_t& u, int32_t& v) { singleAt(*this, even, y, u, v); }
  void pairs(int32_t n, uint8_t* vals) { pairsAt(*this, n, vals); }
  void singleAlpha(bool even, int32_t* v) { singleAlphaAt(*this, even, v); }
  void pairAlpha(int32_t* v) { pairAlphaAt(*this, v); }
};

}  // namespace yuy2_out
}  // namespace warp
