// The YUY2 and RGBQ texel kernels one span at a time: against a box average
// worked out in double precision, the cases where the result rules and the
// row and chroma weights show, the bytes a span writes, how positions step,
// and spans whose values are not numbers or whose pitch is beyond 16 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "polygon/texel_slots.h"
#include "polygon/texel_tables.h"

namespace warp {
namespace {

using texel::kRgbqSlots;
using texel::kYuy2Slots;
using texel::rows_kind;

struct picture {
  int32_t w, h, bpp, pitch;
  std::vector<uint8_t> bytes;
  map_texel_source src() const { return {bytes.data(), pitch, nullptr, 0}; }
  uint8_t* at(int32_t i, int32_t j) { return bytes.data() + size_t(j) * pitch + size_t(i) * bpp; }
  picture(int32_t w_, int32_t h_, int32_t bpp_, int32_t pad = 0)
      : w(w_), h(h_), bpp(bpp_), pitch(w_ * bpp_ + pad), bytes(size_t(h_) * pitch, 0) {}
};

const texel_routines& plain() {
  static const texel_routines t = [] {
    texel_routines r;
    texelInitPlain(&r);
    return r;
  }();
  return t;
}

// Both members of the slot at one fixed position, du = dv = 0; the
// perspective one with w = 1 so that the division changes nothing.
std::vector<uint8_t> run(bool rgbq, int slot, const picture& p, int32_t x0, int32_t x1, float u,
                         float v, bool persp, const texel_routines& t = plain()) {
  const int32_t bpp = rgbq ? 4 : 2;
  std::vector<uint8_t> line(size_t(x1 + 2) * bpp, 0xEE);
  const map_line_pair lp{line.data(), nullptr};
  const map_texel_source s = p.src();
  const float umax = 1e9f, vmax = 1e9f;
  if (persp)
    (rgbq ? t.rgbq_persp : t.yuy2_persp)
        .slot[slot](&lp, x0, x1, &s, umax, vmax, 0, 0, u, v, 0, 1.0f);
  else
    (rgbq ? t.rgbq_affine : t.yuy2_affine).slot[slot](&lp, x0, x1, &s, umax, vmax, 0, 0, u, v);
  return line;
}

// The normalised box average over [u, u + W) × [v, v + H) at the kernels'
// fractions (7 bits, 8 bits for the fine 1.5-row boxes), per channel: the
// YUY2 luma, the per-texel U and V, or an RGBQ byte.
double box_mean(const picture& p, const texel::box_slot& b, int32_t U, int32_t V,
                int channel /* YUY2: 0 Y 1 U 2 V; RGBQ: byte */, bool rgbq) {
  const int32_t i = U >> 16, j = V >> 16;
  const double fu = ((U >> 9) & 127) / 128.0;
  const double fv =
      b.rows == rows_kind::half_fine ? ((V >> 8) & 255) / 256.0 : ((V >> 9) & 127) / 128.0;
  const double H = b.rows == rows_kind::one    ? 1.0
                   : b.rows == rows_kind::two  ? 2.0
                   : b.rows == rows_kind::four ? 4.0
                                               : 1.5;
  double sum = 0;
  for (int r = 0; r <= 4; ++r) {
    const double top = std::max<double>(r, fv), bot = std::min<double>(r + 1, fv + H);
    const double wr = bot - top;
    if (wr <= 0) continue;
    for (int k = 0; k <= b.width; ++k) {
      const double l = std::max<double>(k, fu), rr = std::min<double>(k + 1, fu + b.width);
      const double wc = rr - l;
      if (wc <= 0) continue;
      const uint8_t* row = p.bytes.data() + size_t(j + r) * p.pitch;
      double val;
      if (rgbq) {
        val = row[4 * (i + k) + channel];
      } else if (channel == 0) {
        val = row[2 * (i + k)];
      } else {
        val = row[4 * ((i + k) >> 1) + (channel == 1 ? 1 : 3)];
      }
      sum += wr * wc * val;
    }
  }
  return sum / (b.width * H);
}

// How far a multiply rule may land from the exactly rounded mean: the
// shifted sum (at most 255 T / 2^a) times the difference of m / 65536 from
// 2^a / T, plus what the shift drops (below only).
struct rule_bias {
  double below, above;
};
rule_bias multiply_bias(const texel::result_rule& r) {
  const double x_max = 255.0 * r.total / std::ldexp(1.0, r.shift) + 1;
  const double diff = std::ldexp(1.0, r.shift) / r.total - r.mul / 65536.0;
  return {std::max(0.0, x_max * diff) + r.mul / 65536.0, std::max(0.0, -x_max * diff)};
}

TEST(TexelKernels, MultiplyRuleBiasIsSmall) {
  // 1365 / 65536 against 1 / 48 and its like: well under one level.
  for (const auto* slots : {kYuy2Slots, kRgbqSlots})
    for (int s = 1; s < 21; ++s)
      for (const auto& r : {slots[s].even, slots[s].odd})
        if (r.mul) {
          const rule_bias b = multiply_bias(r);
          EXPECT_LT(b.below, 0.125) << s;
          EXPECT_LT(b.above, 0.01) << s;
        }
}

// Every box slot of both kinds, at random positions, against the double
// average: within one level where the mean is rounded exactly, and not
// above it by more than rounding nor below by more than the shortfall
// where a multiply rule divides.
TEST(TexelKernels, BoxSlotsMatchTheDoubleAverage) {
  std::mt19937 rng(461);
  for (int rgbq = 0; rgbq < 2; ++rgbq)
    for (int slot = 1; slot < 21; ++slot) {
      const texel::box_slot& b = rgbq ? kRgbqSlots[slot] : kYuy2Slots[slot];
      picture p(14, 8, rgbq ? 4 : 2);
      for (int trial = 0; trial < 60; ++trial) {
        for (auto& x : p.bytes) x = uint8_t(rng());
        const int32_t U = int32_t(rng() % (4u << 16)), V = int32_t(rng() % (2u << 16));
        const int32_t x = 2 * int32_t(rng() % 3) + int32_t(trial & 1);
        const auto line = run(rgbq, slot, p, x, x + 1, float(U), float(V), trial & 2);
        const int channels = rgbq ? 4 : ((x & 1) ? 1 : 3);
        for (int c = 0; c < channels; ++c) {
          const double mean = box_mean(p, b, U, V, c, rgbq);
          const int got = rgbq ? line[4 * x + c] : line[2 * x + (c == 0 ? 0 : (c == 1 ? 1 : 3))];
          const texel::result_rule& rule = (!rgbq && c == 0 && (x & 1)) ? b.odd : b.even;
          if (!rgbq && c > 0 && b.pair_grid) {
            // Chroma on the pair grid is the per-texel form at an even fu.
            const double even_mean = box_mean(p, b, U & ~(1 << 9), V, c, rgbq);
            EXPECT_NEAR(got, even_mean, 0.5 + 1e-9) << "slot " << slot;
          } else if (rule.mul) {
            const rule_bias bias = multiply_bias(rule);
            EXPECT_LE(got, std::floor(mean + 0.5 + bias.above)) << "slot " << slot << " c " << c;
            EXPECT_GE(got, std::floor(mean + 0.5 - bias.below)) << "slot " << slot << " c " << c;
          } else {
            EXPECT_NEAR(got, mean, 0.5 + 1e-9) << "slot " << slot << " c " << c;
          }
        }
      }
    }
}

// The worked cases, one row each.
TEST(TexelKernels, WorkedCases) {
  // A uniform source stays uniform in every slot, both kinds, both members.
  for (int rgbq = 0; rgbq < 2; ++rgbq)
    for (int slot = 0; slot < 21; ++slot)
      for (int persp = 0; persp < 2; ++persp) {
        picture p(12, 7, rgbq ? 4 : 2);
        for (size_t k = 0; k < p.bytes.size(); ++k)
          p.bytes[k] = rgbq ? uint8_t(37 + 50 * (k % 4)) : ((k & 1) ? (k & 2 ? 200 : 90) : 235);
        const auto line = run(rgbq, slot, p, 0, 6, 65536.0f * 1.37f, 65536.0f * 0.61f, persp);
        for (int x = 0; x < 6; ++x)
          if (rgbq) {
            for (int c = 0; c < 4; ++c) EXPECT_EQ(line[4 * x + c], 37 + 50 * c) << slot;
          } else {
            EXPECT_EQ(line[2 * x], 235) << slot;
            EXPECT_EQ(line[2 * x + 1], (x & 1) ? 200 : 90) << slot;
          }
      }

  // Slot 1 at a whole texel: the texel exactly, the chroma of its pair.
  {
    picture p(8, 4, 2);
    std::mt19937 rng(3);
    for (auto& b : p.bytes) b = uint8_t(rng());
    const auto line = run(false, 1, p, 0, 1, 65536.0f * 3, 65536.0f * 2, false);
    EXPECT_EQ(line[0], p.at(3, 2)[0]);
    EXPECT_EQ(line[1], p.at(2, 2)[1]);
    EXPECT_EQ(line[3], p.at(2, 2)[3]);
    picture q(8, 4, 4);
    for (auto& b : q.bytes) b = uint8_t(rng());
    const auto l4 = run(true, 1, q, 0, 1, 65536.0f * 5, 65536.0f * 1, true);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(l4[c], q.at(5, 1)[c]);
  }

  // An exact half: 0 by the multiply rule of slot 3, 1 by the shift rules.
  for (int rgbq = 0; rgbq < 2; ++rgbq) {
    picture p(8, 3, rgbq ? 4 : 2);
    p.at(0, 0)[0] = p.at(1, 0)[0] = 1;  // columns 1, 1, 0, 0
    const float u = 64 * 512.0f;
    EXPECT_EQ(run(rgbq, 3, p, 0, 1, u, 0, false)[0], 0);
    EXPECT_EQ(run(rgbq, 1, p, 0, 1, u + 65536.0f, 0, false)[0], 1);  // 1, 0 at one half
  }

  // Slot 6 of YUY2, S = 25600: 1 at an even pixel, 0 at an odd one.
  {
    picture p(8, 3, 2);
    p.at(2, 0)[0] = 1;  // (128 − 28) × 256 × 1
    const auto line = run(false, 6, p, 0, 2, 65536.0f * 2 + 28 * 512, 0, false);
    EXPECT_EQ(line[0], 1);
    EXPECT_EQ(line[2], 0);
  }

  // The 1.5-row weights: with f8 = 127 two rows, 129 and 255 (the source
  // ends after them: a third row read would show under the sanitizers);
  // with f8 = 128 three rows 128, 256, 0. The same for fv = 64 and 65.
  for (int rgbq = 0; rgbq < 2; ++rgbq) {
    const int fine = rgbq ? 6 : 7, coarse = rgbq ? 7 : 10;
    picture two(10, 2, rgbq ? 4 : 2);
    for (int i = 0; i < 10; ++i) two.at(i, 1)[0] = 192;
    // Row 0 is 0, row 1 192: 255 × 192 / 384.
    // 127.5, which the multiply rules take down to 127.
    EXPECT_EQ(run(rgbq, fine, two, 0, 1, 0, 127 * 256.0f, false)[0], 127);
    EXPECT_EQ(run(rgbq, coarse, two, 0, 1, 0, 64 * 512.0f, false)[0], 128);
    picture three(10, 3, rgbq ? 4 : 2);
    for (int i = 0; i < 10; ++i) {
      three.at(i, 1)[0] = 192;
      three.at(i, 2)[0] = 255;
    }
    EXPECT_EQ(run(rgbq, fine, three, 0, 1, 0, 128 * 256.0f, false)[0], 128);
    // fv = 65: 63 × 0 + 128 × 192 + 1 × 255 over 192.
    EXPECT_EQ(run(rgbq, coarse, three, 0, 1, 0, 65 * 512.0f, false)[0],
              (128 * 192 + 255 + 96) / 192);
  }

  // Pair-grid chroma: fu = 2n and 2n + 1 give the same U and V.
  for (int slot : {10, 15, 17, 19, 20}) {
    picture p(22, 6, 2);
    std::mt19937 rng(slot);
    for (auto& b : p.bytes) b = uint8_t(rng());
    for (int n : {0, 17, 63}) {
      const auto a = run(false, slot, p, 0, 1, 65536.0f * 3 + 2 * n * 512, 9000, false);
      const auto b = run(false, slot, p, 0, 1, 65536.0f * 3 + (2 * n + 1) * 512, 9000, false);
      EXPECT_EQ(a[1], b[1]) << slot;
      EXPECT_EQ(a[3], b[3]) << slot;
    }
  }

  // Slot 5 at the odd member of pair p: chroma of pairs p..p+4 weighted
  // 128 − fu, 256, 256, 256, 128 + fu of 1024.
  {
    picture p(12, 2, 2);
    const int u_of[5] = {250, 3, 40, 100, 7};
    for (int q = 0; q < 5; ++q) p.at(2 * q, 0)[1] = uint8_t(u_of[q]);
    const int fu = 45;
    const auto line = run(false, 5, p, 0, 1, 65536.0f * 1 + fu * 512, 0, false);
    const int w[5] = {128 - fu, 256, 256, 256, 128 + fu};
    int s = 0;
    for (int q = 0; q < 5; ++q) s += w[q] * u_of[q];
    EXPECT_EQ(line[1], (s * 128 + 65536) >> 17);
  }

  // Slot 0 on an odd texel: U from the byte before its Y, V from after.
  {
    picture p(6, 2, 2);
    for (size_t k = 0; k < p.bytes.size(); ++k) p.bytes[k] = uint8_t(k);
    const auto line = run(false, 0, p, 0, 1, 65536.0f * 3 + 100, 65536.0f, true);
    const uint8_t* t = p.at(3, 1);
    EXPECT_EQ(line[0], t[0]);
    EXPECT_EQ(line[1], t[-1]);
    EXPECT_EQ(line[3], t[1]);
  }
}

// The bytes a YUY2 span writes: the Y of every pixel, the chroma with the
// even pixels only, that of a last even pixel too but not the next Y.
TEST(TexelKernels, YuyvSpanBytes) {
  picture p(12, 6, 2);
  for (auto& b : p.bytes) b = 77;
  struct row {
    int32_t x0, x1;
    std::vector<int> written;
  };
  const row rows[] = {
      {3, 4, {6}},                        // one odd pixel: its Y
      {2, 3, {4, 5, 7}},                  // one even pixel: Y, U, V, not the next Y
      {3, 6, {6, 8, 9, 10, 11}},          // odd start, odd end
      {1, 5, {2, 4, 5, 6, 7, 8, 9, 11}},  // even last pixel: its chroma, not byte 10
  };
  for (int slot : {0, 1, 6, 10, 20})
    for (int persp = 0; persp < 2; ++persp)
      for (const row& r : rows) {
        const auto line = run(false, slot, p, r.x0, r.x1, 40000, 30000, persp);
        for (size_t b = 0; b < line.size(); ++b) {
          const bool w = std::find(r.written.begin(), r.written.end(), int(b)) != r.written.end();
          EXPECT_EQ(line[b], w ? 77 : 0xEE) << "slot " << slot << " span " << r.x0 << " byte " << b;
        }
      }
}

// Pair members step each running position by single-precision adds:
// pixel x0 + 2 is (P0 + du) + du, not (x0 + 2) du + u_org; the
// double-precision members work each position out afresh. A source whose Y
// is its column shows the column each pixel took.
TEST(TexelKernels, PositionsStepAsTheMembersSay) {
  picture p(250, 2, 2);
  for (int i = 0; i < 250; ++i) p.at(i, 0)[0] = p.at(i, 1)[0] = uint8_t(i);
  std::mt19937 rng(9);
  int found = 0;
  for (int trial = 0; trial < 20000 && found < 20; ++trial) {
    // u_org puts the direct product of pixel x0 + 2 within a few units in
    // the last place of a texel edge, where the two ways can part.
    const float du = float(rng() % 200000 + 1000) * 0.731f;
    const int32_t x0 = 2 * int32_t(rng() % 20);
    const double edge = 65536.0 * double(60 + rng() % 100);
    const float uo = float(edge - double(float(x0 + 2) * du)) + float(int(rng() % 9) - 4) * 0.5f;
    float p0 = float(x0) * du + uo;
    p0 += du;
    p0 += du;
    const float direct = float(x0 + 2) * du + uo;
    if ((int32_t(p0) >> 16) == (int32_t(direct) >> 16) || !(p0 > 0) || p0 >= 240 * 65536.0f)
      continue;
    ++found;
    std::vector<uint8_t> line(size_t(2 * (x0 + 4)), 0);
    const map_line_pair lp{line.data(), nullptr};
    const map_texel_source s = p.src();
    plain().yuy2_affine.slot[0](&lp, x0, x0 + 3, &s, 249 * 65536.0f, 65536.0f, du, 0, uo, 0);
    EXPECT_EQ(line[2 * (x0 + 2)], int32_t(p0) >> 16);
  }
  EXPECT_GT(found, 0);
}

// Perspective positions: the single-precision members land within one
// float rounding of (u_org + x du) / (w_org + x dw) worked out in double.
TEST(TexelKernels, PerspectivePositionsNearTheQuotient) {
  picture p(256, 2, 2);
  for (int i = 0; i < 256; ++i) p.at(i, 0)[0] = p.at(i, 1)[0] = uint8_t(i);
  std::mt19937 rng(10);
  std::uniform_real_distribution<float> d(-1, 1);
  const map_texel_source s = p.src();
  for (int trial = 0; trial < 200; ++trial) {
    const float wo = 1.0f + 0.4f * d(rng), dw = 0.002f * d(rng);
    const float uo = (100.0f + 60.0f * d(rng)) * 65536.0f * wo;
    const float du = 0.9f * 65536.0f * d(rng);
    std::vector<uint8_t> line(2 * 34, 0);
    const map_line_pair lp{line.data(), nullptr};
    plain().yuy2_persp.slot[0](&lp, 0, 32, &s, 255 * 65536.0f, 65536.0f, du, 0, uo, 0, dw, wo);
    for (int x = 0; x < 32; ++x) {
      // Two single-precision steps per pixel pair accumulate: allow the
      // rounding of every add before x.
      const double q = (double(uo) + x * double(du)) / (double(wo) + x * double(dw));
      const double slack = (x + 2) * 6e-8 * (std::fabs(q) + std::fabs(double(du))) + 1.0;
      const double col = line[2 * x];
      EXPECT_GE(col, std::floor((q - slack) / 65536.0)) << x;
      EXPECT_LE(col, std::floor((q + slack) / 65536.0)) << x;
    }
  }
}

// A pitch beyond 16 bits (and beyond 65536 bytes) addresses every row: a
// 70,000-byte pitch, rows read from where they lie.
TEST(TexelKernels, WidePitchAddressesEveryRow) {
  struct expect {
    int slot, value;
  };
  // Row j holds 40 j + 2 i + channel; column 4, from row 1 down. Slot 6
  // weighs rows 1 and 2 as 256 and 128 and divides by its multiply rule.
  const expect cases[] = {{0, 48}, {1, 48}, {6, 61}, {11, 68}, {16, 108}};
  for (int rgbq = 0; rgbq < 2; ++rgbq) {
    const int32_t bpp = rgbq ? 4 : 2;
    const int32_t w = 16, h = 6;
    picture p(w, h, bpp, 70000 - w * bpp);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        for (int c = 0; c < bpp; ++c) p.at(i, j)[c] = uint8_t(40 * j + 2 * i + c);
    for (const expect& e : cases)
      for (int persp = 0; persp < 2; ++persp)
        for (const texel_routines* t : {&plain(), &texelRoutines()}) {
          const auto line = run(rgbq, e.slot, p, 0, 2, 65536.0f * 4, 65536.0f * 1, persp, *t);
          EXPECT_EQ(line[0], e.value) << "slot " << e.slot << (rgbq ? " rgbq" : " yuy2");
        }
  }
}

}  // namespace
}  // namespace warp
