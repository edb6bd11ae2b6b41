// Known values of the families and the properties that tie their members
// together, through the plain members.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "members.h"

namespace {

using namespace colour_test;

struct Triple {
  int a, b, c;
};

// Forward: (B, G, R) -> (Y, U, V), -1 where the value is not given.
struct ForwardCase {
  CoefSet set;
  Triple bgr, yuv;
};
const ForwardCase kForwardCases[] = {
    {CoefSet::k601NS, {0, 0, 0}, {16, 128, 128}},
    {CoefSet::k601NS, {128, 128, 128}, {126, 128, 128}},
    {CoefSet::k601NS, {255, 255, 255}, {235, 128, 128}},
    {CoefSet::k601S, {16, 16, 16}, {16, 128, 128}},
    {CoefSet::k601S, {235, 235, 235}, {235, 128, 128}},
    {CoefSet::k601S, {255, 0, 0}, {-1, 255, -1}},
    {CoefSet::k709S, {255, 0, 0}, {-1, 255, -1}},
    {CoefSet::k601NS, {255, 0, 0}, {-1, 240, -1}},
};

// Inverse: (Y, U, V) -> (B, G, R).
struct InverseCase {
  CoefSet set;
  Triple yuv, bgr;
};
const InverseCase kInverseCases[] = {
    {CoefSet::k601S, {16, 128, 128}, {16, 16, 16}},
    {CoefSet::k601S, {235, 128, 128}, {235, 235, 235}},
    {CoefSet::k709S, {235, 128, 128}, {235, 235, 235}},
    {CoefSet::k601NS, {16, 128, 128}, {0, 0, 0}},
    {CoefSet::k601NS, {235, 128, 128}, {255, 255, 255}},
    {CoefSet::k709NS, {235, 128, 128}, {255, 255, 255}},
    {CoefSet::k709NS, {128, 128, 128}, {130, 130, 130}},
    {CoefSet::k601S, {81, 90, 240}, {15, 16, 235}},
    {CoefSet::k601S, {128, 255, 128}, {255, 85, 128}},
    {CoefSet::k601S, {255, 255, 255}, {255, 124, 255}},
};

void expectTriple(const Triple& want, int a, int b, int c, const std::string& what) {
  if (want.a >= 0) {
    EXPECT_EQ(want.a, a) << what;
  }
  if (want.b >= 0) {
    EXPECT_EQ(want.b, b) << what;
  }
  if (want.c >= 0) {
    EXPECT_EQ(want.c, c) << what;
  }
}

TEST(ColourValues, ForwardTable) {
  std::vector<ForwardCase> cases(std::begin(kForwardCases), std::end(kForwardCases));
  for (int v = 0; v < 256; ++v) cases.push_back({CoefSet::k601S, {v, v, v}, {v, 128, 128}});
  for (const ForwardCase& c : cases) {
    const std::string what = std::string(setName(c.set)) + " B " + std::to_string(c.bgr.a) + " G " +
                             std::to_string(c.bgr.b) + " R " + std::to_string(c.bgr.c);
    const uint8_t px[3] = {uint8_t(c.bgr.a), uint8_t(c.bgr.b), uint8_t(c.bgr.c)};
    uint8_t bgr[6], rgb[6];
    for (int i = 0; i < 2; ++i) {
      std::memcpy(bgr + 3 * i, px, 3);
      rgb[3 * i] = px[2], rgb[3 * i + 1] = px[1], rgb[3 * i + 2] = px[0];
    }
    uint8_t vuya[8], ayuv[8], yuyv[4];
    rgb24Row(plainTable(), RgbLayout::BGR24, YuvLayout::VUYA, c.set, bgr, vuya, 1);
    rgb24Row(plainTable(), RgbLayout::RGB24, YuvLayout::AYUV, c.set, rgb, ayuv, 1);
    rgb24Row(plainTable(), RgbLayout::BGR24, YuvLayout::YUYV, c.set, bgr, yuyv, 2);
    expectTriple(c.yuv, vuya[2], vuya[1], vuya[0], what + " VUYA");
    expectTriple(c.yuv, ayuv[1], ayuv[2], ayuv[3], what + " AYUV");
    expectTriple(c.yuv, yuyv[0], yuyv[1], yuyv[3], what + " YUYV");
    EXPECT_EQ(yuyv[0], yuyv[2]) << what;
  }
}

TEST(ColourValues, InverseTable) {
  for (const InverseCase& c : kInverseCases) {
    const std::string what = std::string(setName(c.set)) + " Y " + std::to_string(c.yuv.a) + " U " +
                             std::to_string(c.yuv.b) + " V " + std::to_string(c.yuv.c);
    const uint8_t y = uint8_t(c.yuv.a), u = uint8_t(c.yuv.b), v = uint8_t(c.yuv.c);
    const uint8_t yuyv[4] = {y, u, y, v}, vuya[4] = {v, u, y, 9}, ayuv[4] = {9, y, u, v};
    uint8_t bgra[8], rgba[8], argb[4], abgr[4];
    yuvRgbaRow(plainTable(), YuvLayout::YUYV, RgbLayout::BGRA, c.set, yuyv, nullptr, bgra, 2);
    yuvRgbaRow(plainTable(), YuvLayout::YUYV, RgbLayout::RGBA, c.set, yuyv, nullptr, rgba, 2);
    yuvRgbaRow(plainTable(), YuvLayout::VUYA, RgbLayout::ARGB, c.set, vuya, nullptr, argb, 1);
    yuvRgbaRow(plainTable(), YuvLayout::AYUV, RgbLayout::ABGR, c.set, ayuv, nullptr, abgr, 1);
    for (int i = 0; i < 2; ++i) {
      expectTriple(c.bgr, bgra[4 * i], bgra[4 * i + 1], bgra[4 * i + 2], what + " BGRA");
      expectTriple(c.bgr, rgba[4 * i + 2], rgba[4 * i + 1], rgba[4 * i], what + " RGBA");
    }
    expectTriple(c.bgr, argb[3], argb[2], argb[1], what + " ARGB");
    expectTriple(c.bgr, abgr[1], abgr[2], abgr[3], what + " ABGR");
    EXPECT_EQ(255, bgra[3]);
    EXPECT_EQ(9, argb[0]);
    EXPECT_EQ(9, abgr[0]);
  }
}

TEST(ColourValues, AlphaPlaneWordsAndFills) {
  const uint16_t words[] = {0, 2056, 4096, 65535};
  const uint8_t alphas[] = {0, 127, 255, 255};
  uint8_t plane[8];
  std::memcpy(plane, words, sizeof words);  // little-endian words
  const uint8_t yuyv[8] = {100, 128, 100, 128, 100, 128, 100, 128};
  for (RgbLayout dst : kRgba) {
    const int at = dst == RgbLayout::ARGB || dst == RgbLayout::ABGR ? 0 : 3;
    uint8_t out[16];
    yuvRgbaRow(plainTable(), YuvLayout::YUYVA, dst, CoefSet::k709S, yuyv, plane, out, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(alphas[i], out[4 * i + at]) << rgbName(dst) << " " << i;
    for (int fill : {0, 1, 255}) {
      yuvRgbaRow(plainTable(), YuvLayout::YUYV, dst, CoefSet::k601NS, yuyv, nullptr, out, 4,
                 uint8_t(fill));
      for (int i = 0; i < 4; ++i) EXPECT_EQ(fill, out[4 * i + at]) << rgbName(dst);
    }
  }
  for (int fill : {0, 1, 255}) {
    const uint8_t px[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint8_t vuya[12], ayuv[12];
    rgb24Row(plainTable(), RgbLayout::RGB24, YuvLayout::VUYA, CoefSet::k709NS, px, vuya, 3,
             uint8_t(fill));
    rgb24Row(plainTable(), RgbLayout::BGR24, YuvLayout::AYUV, CoefSet::k601S, px, ayuv, 3,
             uint8_t(fill));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(fill, vuya[4 * i + 3]);
      EXPECT_EQ(fill, ayuv[4 * i]);
    }
  }
}

TEST(ColourValues, GreyPairsHaveNeutralChromaAtEveryPosition) {
  std::mt19937 rng(5);
  for (CoefSet set : kSets)
    for (RgbLayout src : kRgb24)
      for (uint32_t width : {2u, 6u, 10u, 64u}) {
        std::vector<uint8_t> in(3 * width), out(2 * width);
        for (uint32_t x = 0; x < width; ++x) std::memset(&in[3 * x], int(rng() & 255), 3);
        rgb24Row(plainTable(), src, YuvLayout::YUYV, set, in.data(), out.data(), width);
        for (uint32_t p = 0; p < width / 2; ++p) {
          EXPECT_EQ(128, out[4 * p + 1]) << setName(set) << " width " << width << " pair " << p;
          EXPECT_EQ(128, out[4 * p + 3]) << setName(set) << " width " << width << " pair " << p;
        }
      }
}

std::vector<uint8_t> noise(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

TEST(ColourProperties, Rgb24TwinsAgreeOnTheSameColours) {
  std::mt19937 rng(6);
  const uint32_t width = 38;
  const std::vector<uint8_t> bgr = noise(rng, 3 * width);
  std::vector<uint8_t> rgb(bgr.size());
  for (uint32_t x = 0; x < width; ++x)
    rgb[3 * x] = bgr[3 * x + 2], rgb[3 * x + 1] = bgr[3 * x + 1], rgb[3 * x + 2] = bgr[3 * x];
  for (CoefSet set : kSets)
    for (YuvLayout dst : kRgb24Targets) {
      for (uint32_t w : {width, width - 1}) {
        if (dst == YuvLayout::YUYV && (w & 1)) continue;
        std::vector<uint8_t> a(4 * width), b(4 * width);
        rgb24Row(plainTable(), RgbLayout::BGR24, dst, set, bgr.data(), a.data(), w, 77);
        rgb24Row(plainTable(), RgbLayout::RGB24, dst, set, rgb.data(), b.data(), w, 77);
        EXPECT_EQ(a, b) << setName(set) << " " << yuvName(dst) << " width " << w;
      }
    }
}

// VUYA and AYUV rows holding a YUYV row's pixels, each with its pair's chroma.
struct YuvRows {
  std::vector<uint8_t> yuyv, plane, vuya, ayuv;
};
YuvRows sameColours(std::mt19937& rng, uint32_t width, uint8_t alpha) {
  YuvRows r{noise(rng, 2 * width), std::vector<uint8_t>(2 * width), std::vector<uint8_t>(4 * width),
            std::vector<uint8_t>(4 * width)};
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* pair = &r.yuyv[4 * (x / 2)];
    const uint8_t y = pair[2 * (x & 1)], u = pair[1], v = pair[3];
    const uint8_t px[4] = {v, u, y, alpha}, qx[4] = {alpha, y, u, v};
    std::memcpy(&r.vuya[4 * x], px, 4);
    std::memcpy(&r.ayuv[4 * x], qx, 4);
    const uint16_t word = uint16_t(4096 + x * 31);  // all read as opaque
    std::memcpy(&r.plane[2 * x], &word, 2);
  }
  return r;
}

TEST(ColourProperties, AYuyvPairConvertsAlikeThroughEverySource) {
  std::mt19937 rng(7);
  for (uint32_t width : {2u, 6u, 34u}) {
    const YuvRows rows = sameColours(rng, width, 255);
    for (CoefSet set : kSets)
      for (RgbLayout dst : kRgba) {
        std::vector<uint8_t> out[4];
        for (auto& o : out) o.resize(4 * width);
        yuvRgbaRow(plainTable(), YuvLayout::YUYV, dst, set, rows.yuyv.data(), nullptr,
                   out[0].data(), width, 255);
        yuvRgbaRow(plainTable(), YuvLayout::YUYVA, dst, set, rows.yuyv.data(), rows.plane.data(),
                   out[1].data(), width);
        yuvRgbaRow(plainTable(), YuvLayout::VUYA, dst, set, rows.vuya.data(), nullptr,
                   out[2].data(), width);
        yuvRgbaRow(plainTable(), YuvLayout::AYUV, dst, set, rows.ayuv.data(), nullptr,
                   out[3].data(), width);
        for (int s = 1; s < 4; ++s)
          EXPECT_EQ(out[0], out[s]) << setName(set) << " " << rgbName(dst) << " from "
                                    << yuvName(kYuv[s]) << " width " << width;
      }
  }
}

TEST(ColourProperties, SourceAlphaReachesOnlyTheAlphaByte) {
  std::mt19937 rng(8);
  const uint32_t width = 13;
  const YuvRows opaque = sameColours(rng, width + 1, 255);
  YuvRows varied = opaque;
  std::vector<uint8_t> alphas = noise(rng, width);
  for (uint32_t x = 0; x < width; ++x) varied.vuya[4 * x + 3] = varied.ayuv[4 * x] = alphas[x];
  for (CoefSet set : kSets)
    for (RgbLayout dst : kRgba)
      for (YuvLayout src : {YuvLayout::VUYA, YuvLayout::AYUV}) {
        const int at = dst == RgbLayout::ARGB || dst == RgbLayout::ABGR ? 0 : 3;
        std::vector<uint8_t> a(4 * width), b(4 * width);
        const auto& in0 = src == YuvLayout::VUYA ? opaque.vuya : opaque.ayuv;
        const auto& in1 = src == YuvLayout::VUYA ? varied.vuya : varied.ayuv;
        yuvRgbaRow(plainTable(), src, dst, set, in0.data(), nullptr, a.data(), width);
        yuvRgbaRow(plainTable(), src, dst, set, in1.data(), nullptr, b.data(), width);
        for (uint32_t x = 0; x < width; ++x) {
          EXPECT_EQ(255, a[4 * x + at]);
          EXPECT_EQ(alphas[x], b[4 * x + at]);
          a[4 * x + at] = b[4 * x + at] = 0;
        }
        EXPECT_EQ(a, b) << setName(set) << " " << rgbName(dst) << " from " << yuvName(src);
      }
}

}  // namespace
