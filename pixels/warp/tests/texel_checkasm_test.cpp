// Every member of the YUY2 and RGBQ texel tables that differs from the plain
// one runs on the same random spans as the plain one: odd and even ends,
// one-pixel spans, positions below 0 and beyond the limits, random steps and
// denominators. The line and the guard bytes around it must agree exactly;
// the source ends at its last texel, so a read past it shows under the
// sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "polygon/texel_tables.h"

namespace warp {
namespace {

std::vector<plat::CpuLevel> levels() {
  plat::CpuLevel l[5];
  const int n = plat::availableCpuLevels(l);
  return std::vector<plat::CpuLevel>(l, l + n);
}

constexpr int32_t kHDrop[5] = {120, 65656, 131192, 196728, 458872};
constexpr int32_t kVDrop[4] = {120, 32888, 65656, 196728};
constexpr int32_t kHNeed[5] = {2, 3, 4, 5, 9};
constexpr int32_t kVNeed[4] = {2, 2, 3, 5};

struct source {
  std::vector<uint8_t> bytes;
  map_texel_source src{};
  float umax = 0, vmax = 0;
};

// A source of w × h texels of bpp bytes ending at the last texel's last
// byte, its limits lowered for the slot as the polygon mapping does.
source make_source(std::mt19937& rng, int32_t w, int32_t h, int32_t bpp, int32_t pad, int slot) {
  source s;
  const int32_t pitch = w * bpp + pad;
  s.bytes.resize(static_cast<size_t>(h - 1) * pitch + static_cast<size_t>(w) * bpp);
  const int mode = rng() % 3;
  for (auto& b : s.bytes)
    b = mode == 0 ? uint8_t(rng()) : ((rng() & 1) ? 255 : (mode == 1 ? 0 : 16));
  s.src = {s.bytes.data(), pitch, nullptr, 0};
  int32_t hd = 0, vd = 0;
  if (slot > 0) {
    hd = kHDrop[(slot - 1) % 5];
    vd = kVDrop[(slot - 1) / 5];
  }
  s.umax = static_cast<float>((w << 16) - 65536 - hd);
  s.vmax = static_cast<float>((h << 16) - 65536 - vd);
  return s;
}

struct span_case {
  int32_t x0, x1;
  float du, dv, uo, vo, dw, wo;
};

span_case random_span(std::mt19937& rng, int32_t line_pixels, const source& s) {
  std::uniform_int_distribution<int32_t> px(0, line_pixels - 1);
  span_case c;
  const int kind = rng() % 4;
  c.x0 = px(rng);
  c.x1 = kind == 0 ? c.x0 + 1 : std::min(line_pixels, c.x0 + 1 + px(rng));
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Steps up to a few texels a pixel; origins so that the span runs from
  // below 0 to beyond the limits.
  c.du = unit(rng) * 65536.0f * (kind == 1 ? 8.0f : 1.5f);
  c.dv = unit(rng) * 65536.0f * (kind == 2 ? 2.0f : 0.3f);
  c.uo = (unit(rng) * 0.7f + 0.5f) * (s.umax + 4.0f * 65536.0f) - c.du * (c.x0 + c.x1) * 0.5f;
  c.vo = (unit(rng) * 0.7f + 0.5f) * (s.vmax + 4.0f * 65536.0f) - c.dv * (c.x0 + c.x1) * 0.5f;
  c.wo = 1.0f + 0.5f * unit(rng);
  c.dw = unit(rng) * 0.001f;
  if (kind == 3) {
    // The numerators and the denominator as a perspective span has them.
    c.du = c.du * c.wo + c.uo * c.dw;
    c.dv = c.dv * c.wo + c.vo * c.dw;
    c.uo *= c.wo;
    c.vo *= c.wo;
  }
  return c;
}

struct kind_tables {
  const char* name;
  int32_t bpp;
  const map_affine_texel_table* plain_affine;
  const map_persp_texel_table* plain_persp;
  const map_affine_texel_table* affine;
  const map_persp_texel_table* persp;
};

TEST(TexelCheckasm, EveryMemberAgainstPlain) {
  texel_routines plain;
  texelInitPlain(&plain);
  std::mt19937 rng(4646);
  constexpr int kGuard = 16;
  constexpr int32_t kLine = 64;
  int compared = 0;
  for (plat::CpuLevel level : levels()) {
    texel_routines t;
    texelInit(level, &t);
    const kind_tables kinds[] = {
        {"yuy2", 2, &plain.yuy2_affine, &plain.yuy2_persp, &t.yuy2_affine, &t.yuy2_persp},
        {"rgbq", 4, &plain.rgbq_affine, &plain.rgbq_persp, &t.rgbq_affine, &t.rgbq_persp},
    };
    for (const kind_tables& k : kinds)
      for (int slot = 0; slot < MAP_TEXEL_SLOT_COUNT; ++slot)
        for (int persp = 0; persp < 2; ++persp) {
          const bool differs = persp ? k.persp->slot[slot] != k.plain_persp->slot[slot]
                                     : k.affine->slot[slot] != k.plain_affine->slot[slot];
          if (!differs) continue;
          ++compared;
          const int32_t hn = slot ? kHNeed[(slot - 1) % 5] : 1;
          const int32_t vn = slot ? kVNeed[(slot - 1) / 5] : 1;
          for (int trial = 0; trial < 300; ++trial) {
            // Even widths (whole pairs), from the least the footprint needs.
            int32_t w = hn + static_cast<int32_t>(rng() % 12);
            w += w & 1;
            const int32_t h = vn + static_cast<int32_t>(rng() % 6);
            const source s =
                make_source(rng, w, h, k.bpp, 4 * static_cast<int32_t>(rng() % 3), slot);
            const span_case c = random_span(rng, kLine, s);
            const size_t bytes = static_cast<size_t>(kLine + 1) * k.bpp + 2 * kGuard;
            std::vector<uint8_t> la(bytes), lb;
            for (auto& b : la) b = uint8_t(rng());
            lb = la;
            const map_line_pair pa{la.data() + kGuard, nullptr}, pb{lb.data() + kGuard, nullptr};
            if (persp) {
              k.plain_persp->slot[slot](&pa, c.x0, c.x1, &s.src, s.umax, s.vmax, c.du, c.dv, c.uo,
                                        c.vo, c.dw, c.wo);
              k.persp->slot[slot](&pb, c.x0, c.x1, &s.src, s.umax, s.vmax, c.du, c.dv, c.uo, c.vo,
                                  c.dw, c.wo);
            } else {
              k.plain_affine->slot[slot](&pa, c.x0, c.x1, &s.src, s.umax, s.vmax, c.du, c.dv, c.uo,
                                         c.vo);
              k.affine->slot[slot](&pb, c.x0, c.x1, &s.src, s.umax, s.vmax, c.du, c.dv, c.uo, c.vo);
            }
            ASSERT_EQ(la, lb) << plat::cpuLevelName(level) << " " << k.name
                              << (persp ? " perspective" : " affine") << " slot " << slot
                              << " trial " << trial << " x0 " << c.x0 << " x1 " << c.x1;
          }
        }
  }
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    EXPECT_GT(compared, 0);
  }
}

// Affine spans that stay on one row (dv ±0) with steps and origins on coarse
// binary grids, as quads drawn to whole-number scales have them, long enough
// to need several blends; steps past two texels a pixel and off-grid values
// take the other path. Every affine member agrees with the plain one.
TEST(TexelCheckasm, RowSpansAgree) {
  texel_routines plain;
  texelInitPlain(&plain);
  std::mt19937 rng(4648);
  constexpr int kGuard = 16;
  constexpr int32_t kLine = 1100;
  int taken = 0;  // spans the blended-row path itself took
  for (plat::CpuLevel level : levels()) {
    texel_routines t;
    texelInit(level, &t);
    for (int slot = 0; slot < MAP_TEXEL_SLOT_COUNT; ++slot) {
      if (t.yuy2_affine.slot[slot] == plain.yuy2_affine.slot[slot]) continue;
      for (int trial = 0; trial < 120; ++trial) {
        const int32_t w = 2 * (8 + static_cast<int32_t>(rng() % 500));
        const int32_t h = 6 + static_cast<int32_t>(rng() % 3);
        const source s = make_source(rng, w, h, 2, 2 * static_cast<int32_t>(rng() % 3), slot);
        std::uniform_int_distribution<int32_t> px(0, kLine - 1);
        const int32_t x0 = px(rng);
        const int32_t x1 = std::min(kLine, x0 + 1 + px(rng));
        const int kind = trial % 4;
        float du = std::ldexp(static_cast<float>(static_cast<int32_t>(rng() % 161) - 80),
                              12 - static_cast<int32_t>(rng() % 6));
        if (kind == 3) du = std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng) * 65536.0f;
        const float uo =
            std::ldexp(static_cast<float>(static_cast<int32_t>(rng() % 4096)) - 600.0f, 8) -
            (kind == 2 ? 0.0f : du * static_cast<float>(x0));
        const float dv = (trial & 1) ? 0.0f : -0.0f;
        // Now and then on a whole row, where the second row weighs nothing.
        const float vo =
            trial % 5 == 4
                ? std::ldexp(static_cast<float>(rng() % static_cast<uint32_t>(h)), 16)
                : std::ldexp(static_cast<float>(static_cast<int32_t>(rng() % (64 * h + 64))) - 32,
                             10);
        const size_t bytes = static_cast<size_t>(kLine + 1) * 2 + 2 * kGuard;
        std::vector<uint8_t> la(bytes), lb;
        for (auto& b : la) b = uint8_t(rng());
        lb = la;
        const std::vector<uint8_t> orig = la;
        const map_line_pair pa{la.data() + kGuard, nullptr}, pb{lb.data() + kGuard, nullptr};
        plain.yuy2_affine.slot[slot](&pa, x0, x1, &s.src, s.umax, s.vmax, du, dv, uo, vo);
        t.yuy2_affine.slot[slot](&pb, x0, x1, &s.src, s.umax, s.vmax, du, dv, uo, vo);
        ASSERT_EQ(la, lb) << plat::cpuLevelName(level) << " slot " << slot << " trial " << trial
                          << " x0 " << x0 << " x1 " << x1 << " du " << du << " uo " << uo;
        if (slot == 1 && level >= plat::CpuLevel::SSE2) {
          std::vector<uint8_t> lc = orig;
          const map_line_pair pc{lc.data() + kGuard, nullptr};
          if (yuy2RowSpanSse2(&pc, x0, x1, &s.src, s.umax, s.vmax, du, dv, uo, vo)) {
            ++taken;
            ASSERT_EQ(lc, la) << "trial " << trial;
          }
        }
      }
    }
  }
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    EXPECT_GT(taken, 50);
  }
}

// Steps and origins that are not numbers or infinite, and denominators that
// cross 0 along the span: every member still agrees with the plain one and
// stays inside the source and the line.
TEST(TexelCheckasm, NonFiniteSpansAgree) {
  texel_routines plain;
  texelInitPlain(&plain);
  std::mt19937 rng(4647);
  const float inf = INFINITY, nan = NAN;
  const float odd_values[] = {nan, inf, -inf, 0.0f, -0.0f, 3e38f, -3e38f, 1e-40f};
  for (plat::CpuLevel level : levels()) {
    texel_routines t;
    texelInit(level, &t);
    for (int slot = 0; slot < MAP_TEXEL_SLOT_COUNT; ++slot)
      for (int rgbq = 0; rgbq < 2; ++rgbq)
        for (int trial = 0; trial < 40; ++trial) {
          const int32_t bpp = rgbq ? 4 : 2;
          const source s = make_source(rng, 10, 6, bpp, 0, slot);
          float a[8] = {65536.0f, 0.0f, 1000.0f, 70000.0f, 0.5f, 0.01f};
          a[6] = -0.2f;  // w crosses 0 inside the span
          a[7] = 1.0f;
          a[rng() % 8] = odd_values[rng() % 8];
          if (trial & 1) a[rng() % 8] = odd_values[rng() % 8];
          const int32_t x0 = static_cast<int32_t>(rng() % 4), x1 = x0 + 1 + int32_t(rng() % 12);
          std::vector<uint8_t> la(size_t(20) * bpp + 32, 0x5A), lb(la);
          const map_line_pair pa{la.data() + 16, nullptr}, pb{lb.data() + 16, nullptr};
          auto pp = rgbq ? &plain.rgbq_persp : &plain.yuy2_persp;
          auto tp = rgbq ? &t.rgbq_persp : &t.yuy2_persp;
          auto pa_ = rgbq ? &plain.rgbq_affine : &plain.yuy2_affine;
          auto ta = rgbq ? &t.rgbq_affine : &t.yuy2_affine;
          pp->slot[slot](&pa, x0, x1, &s.src, s.umax, s.vmax, a[0], a[1], a[2], a[3], a[6] * a[4],
                         a[7]);
          tp->slot[slot](&pb, x0, x1, &s.src, s.umax, s.vmax, a[0], a[1], a[2], a[3], a[6] * a[4],
                         a[7]);
          ASSERT_EQ(la, lb) << "perspective slot " << slot << (rgbq ? " rgbq" : " yuy2");
          pa_->slot[slot](&pa, x0, x1, &s.src, s.umax, s.vmax, a[0], a[1], a[2], a[3]);
          ta->slot[slot](&pb, x0, x1, &s.src, s.umax, s.vmax, a[0], a[1], a[2], a[3]);
          ASSERT_EQ(la, lb) << "affine slot " << slot << (rgbq ? " rgbq" : " yuy2");
          for (int g = 0; g < 16; ++g) ASSERT_EQ(la[g], 0x5A);
          const size_t end = 16 + size_t(x1) * bpp + (rgbq ? 0 : 2);
          for (size_t g = end; g < la.size(); ++g) ASSERT_EQ(la[g], 0x5A) << g;
        }
  }
}

}  // namespace
}  // namespace warp
