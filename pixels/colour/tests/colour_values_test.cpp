// Known values of the families and the properties that tie their members
// together, through the plain members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "members.h"
#include "pixconv.h"

namespace {

using namespace colour_test;

// The meaning of a, b and c comes from the user: B, G, R on one side of a case and Y, U, V on the
// other.
struct Triple {
  int a, b, c;
};

// Forward: (B, G, R) -> (Y, U, V), -1 where the value is not given.
struct ForwardCase {
  CoefSet set;
  Triple bgr, yuv;
};
// The greys separate the sets. k601S keeps 16 and 235 as they are, while k601NS maps 0 to 255 onto
// 16 to 235, so 128 becomes 16 + 128 * 219 / 255 = 125.9, rounded to 126. Pure blue gives the
// largest U, 255 in the S sets and 240 in k601NS.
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
// For k709NS, Y 128 becomes (128 - 16) * 255 / 219 = 130.4 and so 130. The last two k601S rows
// drive the chroma to its top, where B, or B and R, must stop at 255 instead of wrapping while G
// falls.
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

// The caller passes the actual bytes in the same order as the wanted triple, whatever their order
// in memory. A negative wanted value skips that check.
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
  // Adds all 256 greys for k601S, where Y must equal the grey level exactly and both chroma values
  // must stay at 128.
  for (int v = 0; v < 256; ++v) cases.push_back({CoefSet::k601S, {v, v, v}, {v, 128, 128}});
  for (const ForwardCase& c : cases) {
    const std::string what = std::string(setName(c.set)) + " B " + std::to_string(c.bgr.a) + " G " +
                             std::to_string(c.bgr.b) + " R " + std::to_string(c.bgr.c);
    const uint8_t px[3] = {uint8_t(c.bgr.a), uint8_t(c.bgr.b), uint8_t(c.bgr.c)};
    uint8_t bgr[6], rgb[6];
    // The colour is stored twice because YUYV converts a pair, and two equal pixels keep the
    // shared chroma equal to the single colour's. The RGB24 copy has B and R exchanged, so all
    // three calls describe the same colour.
    for (int i = 0; i < 2; ++i) {
      std::memcpy(bgr + 3 * i, px, 3);
      rgb[3 * i] = px[2], rgb[3 * i + 1] = px[1], rgb[3 * i + 2] = px[0];
    }
    uint8_t vuya[8], ayuv[8], yuyv[4];
    rgb24Row(plainTable(), RgbLayout::BGR24, YuvLayout::VUYA, c.set, bgr, vuya, 1);
    rgb24Row(plainTable(), RgbLayout::RGB24, YuvLayout::AYUV, c.set, rgb, ayuv, 1);
    rgb24Row(plainTable(), RgbLayout::BGR24, YuvLayout::YUYV, c.set, bgr, yuyv, 2);
    // The indices put each layout back in Y, U, V order: bytes 2, 1, 0 of VUYA, 1, 2, 3 of AYUV,
    // and 0, 1, 3 of YUYV, whose byte 2 is the second pixel's Y.
    expectTriple(c.yuv, vuya[2], vuya[1], vuya[0], what + " VUYA");
    expectTriple(c.yuv, ayuv[1], ayuv[2], ayuv[3], what + " AYUV");
    expectTriple(c.yuv, yuyv[0], yuyv[1], yuyv[3], what + " YUYV");
    EXPECT_EQ(yuyv[0], yuyv[2]) << what;
  }
}

TEST(ColourValues, InverseTable) {
  std::vector<InverseCase> cases(std::begin(kInverseCases), std::end(kInverseCases));
  // Studio sets do not clip to studio levels: a neutral Y comes out as itself.
  for (int v = 0; v < 256; ++v)
    for (CoefSet set : {CoefSet::k601S, CoefSet::k709S})
      cases.push_back({set, {v, 128, 128}, {v, v, v}});
  for (const InverseCase& c : cases) {
    const std::string what = std::string(setName(c.set)) + " Y " + std::to_string(c.yuv.a) + " U " +
                             std::to_string(c.yuv.b) + " V " + std::to_string(c.yuv.c);
    const uint8_t y = uint8_t(c.yuv.a), u = uint8_t(c.yuv.b), v = uint8_t(c.yuv.c);
    // One colour in three layouts, with the same Y for both pixels of the pair. The 9 is an alpha
    // that differs from the default fill of 255, so the checks below can tell a copied alpha from
    // a filled one.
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
    // YUYV has no alpha, so the fill shows here, while the two 4:4:4 sources must hand on their
    // own 9.
    EXPECT_EQ(255, bgra[3]);
    EXPECT_EQ(9, argb[0]);
    EXPECT_EQ(9, abgr[0]);
    // 3-byte RGB from each source: the pair's two pixels, or one pixel.
    for (YuvLayout src : kRgb24Sources) {
      const uint8_t* in = src == YuvLayout::YUYV ? yuyv : (src == YuvLayout::VUYA ? vuya : ayuv);
      // A YUYV source needs a whole pair, so it yields two pixels to check; the others yield one.
      const uint32_t width = src == YuvLayout::YUYV ? 2 : 1;
      uint8_t bgr[6], rgb[6];
      yuvRgb24Row(plainTable(), src, RgbLayout::BGR24, c.set, in, bgr, width);
      yuvRgb24Row(plainTable(), src, RgbLayout::RGB24, c.set, in, rgb, width);
      for (uint32_t i = 0; i < width; ++i) {
        expectTriple(c.bgr, bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2],
                     what + " " + yuvName(src) + " BGR24");
        expectTriple(c.bgr, rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i],
                     what + " " + yuvName(src) + " RGB24");
      }
    }
  }
}

TEST(ColourValues, FourByteRgbToYuv) {
  // (A 7, white) through opABGR_VUYA_601NS_SSE: V 128, U 128, Y 235, A 7.
  const uint8_t abgr[4] = {7, 255, 255, 255};
  uint8_t vuya[4];
  // Calls the exported function itself, so its choice of member is tested along with the
  // arithmetic.
  ASSERT_EQ(0, opABGR_VUYA_601NS_SSE(abgr, vuya, 1, 1, 0, 0));
  const uint8_t want[4] = {128, 128, 235, 7};
  EXPECT_EQ(0, std::memcmp(want, vuya, 4));
  // Alpha bytes 0, 128, 255 into the plane: 0, 2056, 4096.
  const uint8_t argb[16] = {0, 1, 2, 3, 128, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12};
  // Four pixels need 8 bytes of YUYV and four 16-bit words of alpha. The words are compared as
  // bytes, which checks their byte order too.
  uint8_t yuyv[8];
  uint16_t plane[4];
  ASSERT_EQ(0,
            opARGB_YUYVA_709NS_SSE(argb, yuyv, reinterpret_cast<uint8_t*>(plane), 4, 1, 0, 0, 0));
  const uint16_t words[4] = {0, 2056, 4096, 4096};
  EXPECT_EQ(0, std::memcmp(words, plane, 8));
  // Studio and full-range grey levels through every 4-byte layout and target.
  const struct {
    CoefSet set;
    int grey, y;
  } greys[] = {{CoefSet::k601S, 16, 16},    {CoefSet::k601S, 235, 235}, {CoefSet::k601NS, 0, 16},
               {CoefSet::k601NS, 255, 235}, {CoefSet::k709NS, 0, 16},   {CoefSet::k709S, 235, 235}};
  for (const auto& g : greys)
    for (RgbLayout layout : kRgba)
      for (YuvLayout dst : kYuv) {
        uint8_t in[8], out[8], a[4];
        std::memset(in, g.grey, 8);
        // The memset also wrote the grey into the alpha bytes, so both pixels get their alpha set
        // afterwards.
        in[colour::rgbBytes(layout).a] = in[4 + colour::rgbBytes(layout).a] = 255;
        rgbaRow(plainTable(), layout, Matte::None, dst, g.set, in, out, a, 2);
        const std::string what = memberName(layout, Matte::None, dst, g.set);
        // Two equal grey pixels make a pair with Y twice and neutral chroma between. For YUYVA the
        // alpha goes to the separate plane, which is not compared here.
        if (colour::is422(dst)) {
          const uint8_t w[4] = {uint8_t(g.y), 128, uint8_t(g.y), 128};
          EXPECT_EQ(0, std::memcmp(w, out, 4)) << what;
        } else {
          // The offsets come from the layout, so one set of checks serves VUYA and AYUV.
          const colour::YuvBytes o = colour::yuvBytes(dst);
          EXPECT_EQ(g.y, out[o.y]) << what;
          EXPECT_EQ(128, out[o.u]) << what;
          EXPECT_EQ(128, out[o.v]) << what;
          EXPECT_EQ(255, out[o.a]) << what;
        }
      }
}

// A word of 4096 means opaque, and anything above it, up to 65535, also reads as 255. 2056 is the
// word written for alpha 128, yet it reads back as 127, because 2056 * 255 / 4096 is 127.998 and
// the fraction is dropped. A trip through the plane can thus lose one step.
TEST(ColourValues, AlphaPlaneWordsAndFills) {
  const uint16_t words[] = {0, 2056, 4096, 65535};
  const uint8_t alphas[] = {0, 127, 255, 255};
  uint8_t plane[8];
  std::memcpy(plane, words, sizeof words);  // little-endian words
  const uint8_t yuyv[8] = {100, 128, 100, 128, 100, 128, 100, 128};
  for (RgbLayout dst : kRgba) {
    // Alpha leads in ARGB and ABGR and comes last in the other two 4-byte layouts.
    const int at = dst == RgbLayout::ARGB || dst == RgbLayout::ABGR ? 0 : 3;
    uint8_t out[16];
    yuvRgbaRow(plainTable(), YuvLayout::YUYVA, dst, CoefSet::k709S, yuyv, plane, out, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(alphas[i], out[4 * i + at]) << rgbName(dst) << " " << i;
    // Without an alpha source the fill must reach the output unchanged, including 0 and 1, which a
    // test for a zero or missing fill would get wrong.
    for (int fill : {0, 1, 255}) {
      yuvRgbaRow(plainTable(), YuvLayout::YUYV, dst, CoefSet::k601NS, yuyv, nullptr, out, 4,
                 uint8_t(fill));
      for (int i = 0; i < 4; ++i) EXPECT_EQ(fill, out[4 * i + at]) << rgbName(dst);
    }
  }
  for (int fill : {0, 1, 255}) {
    // Three pixels are allowed because the 4:4:4 targets have no pairs.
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

// Only the pixels are grey, not equal: a pair may hold 10 and 240. Neutral chroma must still come
// out exactly 128, so averaging or rounding over a pair must not add a step.
TEST(ColourValues, GreyPairsHaveNeutralChromaAtEveryPosition) {
  std::mt19937 rng(5);
  for (CoefSet set : kSets)
    for (RgbLayout src : kRgb24)
      for (uint32_t width : {2u, 6u, 10u, 64u}) {
        std::vector<uint8_t> in(3 * width), out(2 * width);
        // One random level fills all three bytes of a pixel, so the pixel is grey in BGR24 and
        // RGB24 alike.
        for (uint32_t x = 0; x < width; ++x) std::memset(&in[3 * x], int(rng() & 255), 3);
        rgb24Row(plainTable(), src, YuvLayout::YUYV, set, in.data(), out.data(), width);
        for (uint32_t p = 0; p < width / 2; ++p) {
          EXPECT_EQ(128, out[4 * p + 1]) << setName(set) << " width " << width << " pair " << p;
          EXPECT_EQ(128, out[4 * p + 3]) << setName(set) << " width " << width << " pair " << p;
        }
      }
}

// Takes one draw per byte and keeps its low 8 bits. The generator is passed by reference, so calls
// in a row give different data while a fixed seed repeats the whole run.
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
      // The odd width leaves a different remainder at the row's end. YUYV skips it because a row
      // of pairs must have an even width.
      for (uint32_t w : {width, width - 1}) {
        if (dst == YuvLayout::YUYV && (w & 1)) continue;
        std::vector<uint8_t> a(4 * width), b(4 * width);
        // The fill of 77 goes to both calls, so the alpha bytes must agree as well. Bytes past the
        // converted width stay zero on both sides.
        rgb24Row(plainTable(), RgbLayout::BGR24, dst, set, bgr.data(), a.data(), w, 77);
        rgb24Row(plainTable(), RgbLayout::RGB24, dst, set, rgb.data(), b.data(), w, 77);
        EXPECT_EQ(a, b) << setName(set) << " " << yuvName(dst) << " width " << w;
      }
    }
}

// VUYA and AYUV rows holding a YUYV row's pixels, each with its pair's chroma.
struct YuvRows {
  // YUYV and the alpha plane take 2 bytes per pixel, VUYA and AYUV take 4.
  std::vector<uint8_t> yuyv, plane, vuya, ayuv;
};
// The width must be even: with an odd one the last pixel's pair would reach past the end of the
// YUYV row.
YuvRows sameColours(std::mt19937& rng, uint32_t width, uint8_t alpha) {
  YuvRows r{noise(rng, 2 * width), std::vector<uint8_t>(2 * width), std::vector<uint8_t>(4 * width),
            std::vector<uint8_t>(4 * width)};
  for (uint32_t x = 0; x < width; ++x) {
    // Pixels 2k and 2k + 1 share pair k. Pixel 5 uses the pair at byte 8, takes its Y from byte 10
    // and its U and V from bytes 9 and 11.
    const uint8_t* pair = &r.yuyv[4 * (x / 2)];
    const uint8_t y = pair[2 * (x & 1)], u = pair[1], v = pair[3];
    const uint8_t px[4] = {v, u, y, alpha}, qx[4] = {alpha, y, u, v};
    std::memcpy(&r.vuya[4 * x], px, 4);
    std::memcpy(&r.ayuv[4 * x], qx, 4);
    // Starting at the opaque word and growing by 31 per pixel gives different words that must all
    // read as 255. At the largest width used, 34, the last is 5119 and still fits 16 bits.
    const uint16_t word = uint16_t(4096 + x * 31);  // all read as opaque
    std::memcpy(&r.plane[2 * x], &word, 2);
  }
  return r;
}

// Chroma must be repeated for both pixels of a pair, not blended with its neighbours, or the pair
// sources would differ from the 4:4:4 rows that copy it.
TEST(ColourProperties, AYuyvPairConvertsAlikeThroughEverySource) {
  std::mt19937 rng(7);
  for (uint32_t width : {2u, 6u, 34u}) {
    const YuvRows rows = sameColours(rng, width, 255);
    for (CoefSet set : kSets)
      for (RgbLayout dst : kRgba) {
        // The results follow the order of kYuv, which the message below relies on to name the
        // source. All four are opaque, by the fill, the plane words or the pixel's own 255, so
        // whole rows can be compared.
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
  // One pixel more than is converted, because the helper needs an even width while the 4:4:4
  // sources can be tested at 13.
  const YuvRows opaque = sameColours(rng, width + 1, 255);
  YuvRows varied = opaque;
  std::vector<uint8_t> alphas = noise(rng, width);
  // The colours stay those of the opaque rows; only alpha changes, and both layouts get the same
  // values.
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
          // Alpha has been checked by now. Clearing it on both sides lets the comparison below
          // look at the colours alone, which must not depend on alpha.
          a[4 * x + at] = b[4 * x + at] = 0;
        }
        EXPECT_EQ(a, b) << setName(set) << " " << rgbName(dst) << " from " << yuvName(src);
      }
}

// B and R swapped in every pixel of a 4-byte row: BGRA <-> RGBA, ARGB <-> ABGR.
std::vector<uint8_t> swapBR(const std::vector<uint8_t>& in, RgbLayout layout) {
  std::vector<uint8_t> out = in;
  const colour::RgbBytes l = colour::rgbBytes(layout);
  // The offsets come from the layout, and alpha and G stay in place. Swapping twice gives the row
  // back.
  for (size_t p = 0; p + 4 <= in.size(); p += 4) std::swap(out[p + l.b], out[p + l.r]);
  return out;
}

// The twin keeps alpha at the same end and exchanges B and R. The default branch serves ABGR;
// callers pass only 4-byte layouts.
RgbLayout twinOf(RgbLayout l) {
  switch (l) {
    case RgbLayout::BGRA:
      return RgbLayout::RGBA;
    case RgbLayout::RGBA:
      return RgbLayout::BGRA;
    case RgbLayout::ARGB:
      return RgbLayout::ABGR;
    default:
      return RgbLayout::ARGB;
  }
}

// Checks two things on the same output. A layout and its twin must agree on the same colours, and
// the Y of a pixel must be the same for all four targets, since sharing chroma over a pair must
// not touch luma.
TEST(ColourProperties, FourByteTwinsAgreeAndLumaIsOneAcrossTargets) {
  std::mt19937 rng(10);
  const uint32_t width = 14;
  for (Matte matte : kMattes)
    for (RgbLayout layout : kRgba)
      for (CoefSet set : kSets) {
        const std::vector<uint8_t> in = noise(rng, 4 * width);
        const std::vector<uint8_t> swapped = swapBR(in, layout);
        std::vector<uint8_t> luma[4];
        for (YuvLayout dst : kYuv) {
          std::vector<uint8_t> a(4 * width), b(a.size()), pa(2 * width), pb(pa.size());
          rgbaRow(plainTable(), layout, matte, dst, set, in.data(), a.data(), pa.data(), width);
          // Alpha sits in the same byte in both rows, so the matte modes un-mat with the same
          // factor on either side.
          rgbaRow(plainTable(), twinOf(layout), matte, dst, set, swapped.data(), b.data(),
                  pb.data(), width);
          const std::string what = memberName(layout, matte, dst, set);
          EXPECT_EQ(a, b) << what;
          if (dst == YuvLayout::YUYVA) {
            EXPECT_EQ(pa, pb) << what;
          }
          // Y is found at bytes 0, 2, 4 and so on in the pair layouts, and at its own offset in
          // every fourth byte otherwise. The array is indexed by the enum value, so that must run
          // from 0 to 3 in the order of kYuv.
          const int at = colour::is422(dst) ? 0 : colour::yuvBytes(dst).y;
          const int step = colour::is422(dst) ? 2 : 4;
          for (uint32_t x = 0; x < width; ++x) luma[int(dst)].push_back(a[step * x + at]);
        }
        for (int d = 1; d < 4; ++d)
          EXPECT_EQ(luma[0], luma[d]) << memberName(layout, matte, kYuv[d], set);
      }
}

// Every sub-row of a row converts to the matching part of the whole row's
// output: a pixel (or pair) converts the same wherever it stands.
TEST(ColourProperties, APixelConvertsTheSameAnywhereInARow) {
  std::mt19937 rng(11);
  constexpr uint32_t kW = 12;
  for (Matte matte : kMattes)
    for (RgbLayout layout : kRgba)
      for (YuvLayout dst : kYuv) {
        // One set is drawn per combination to keep the number of sub-rows down; the fixed seed
        // makes the choice repeat.
        const CoefSet set = kSets[rng() % 4];
        const uint32_t step = colour::is422(dst) ? 2 : 1, outBytes = colour::yuvPixelBytes(dst);
        const std::vector<uint8_t> in = noise(rng, 4 * kW);
        std::vector<uint8_t> whole(4 * kW), plane(2 * kW);
        rgbaRow(plainTable(), layout, matte, dst, set, in.data(), whole.data(), plane.data(), kW);
        // Starts and widths move in whole pairs for 4:2:2, so a pair is never split. With 12
        // pixels that gives 21 sub-rows, against 78 when single pixels are allowed.
        for (uint32_t x = 0; x < kW; x += step)
          for (uint32_t w = step; x + w <= kW; w += step) {
            std::vector<uint8_t> part(4 * w), partPlane(2 * w);
            rgbaRow(plainTable(), layout, matte, dst, set, &in[4 * x], part.data(),
                    partPlane.data(), w);
            // Compares only the bytes the target fills, as the buffer is sized for 4 bytes per
            // pixel. For YUYV, start 2 and width 4 match the 8 output bytes from whole[4] on.
            ASSERT_TRUE(std::equal(part.begin(), part.begin() + outBytes * w, &whole[outBytes * x]))
                << memberName(layout, matte, dst, set) << " at " << x << " width " << w;
            if (dst == YuvLayout::YUYVA) {
              ASSERT_TRUE(std::equal(partPlane.begin(), partPlane.end(), &plane[2 * x]));
            }
          }
      }
  for (YuvLayout src : kRgb24Sources)
    for (RgbLayout dst : kRgb24) {
      const CoefSet set = kSets[rng() % 4];
      // Here the source decides the step and the input offset, because the 3-byte output is the
      // same for all sources.
      const uint32_t step = colour::is422(src) ? 2 : 1, inBytes = colour::yuvPixelBytes(src);
      const std::vector<uint8_t> in = noise(rng, 4 * kW);
      std::vector<uint8_t> whole(3 * kW);
      yuvRgb24Row(plainTable(), src, dst, set, in.data(), whole.data(), kW);
      for (uint32_t x = 0; x < kW; x += step)
        for (uint32_t w = step; x + w <= kW; w += step) {
          std::vector<uint8_t> part(3 * w);
          yuvRgb24Row(plainTable(), src, dst, set, &in[inBytes * x], part.data(), w);
          ASSERT_TRUE(std::equal(part.begin(), part.end(), &whole[3 * x]))
              << memberName(yuvName(src), rgbName(dst), set) << " at " << x << " width " << w;
        }
    }
}

TEST(ColourProperties, ThreeByteRgbIsFourByteRgbWithoutItsAlpha) {
  std::mt19937 rng(12);
  const uint32_t width = 22;
  for (YuvLayout src : kRgb24Sources)
    for (CoefSet set : kSets) {
      // Sized for the 4-byte sources; a YUYV source reads only the first half.
      const std::vector<uint8_t> in = noise(rng, 4 * width);
      const struct {
        // The two layouts of an entry hold their colours in the same order in bytes 0 to 2, so the
        // bytes compare directly.
        RgbLayout three, four;
      } pairs[] = {{RgbLayout::BGR24, RgbLayout::BGRA}, {RgbLayout::RGB24, RgbLayout::RGBA}};
      for (const auto& p : pairs) {
        std::vector<uint8_t> three(3 * width), four(4 * width);
        yuvRgb24Row(plainTable(), src, p.three, set, in.data(), three.data(), width);
        yuvRgbaRow(plainTable(), src, p.four, set, in.data(), nullptr, four.data(), width);
        // Compares pixel by pixel because the strides differ, 3 against 4. The fourth byte of the
        // wider pixel is alpha and is left out.
        for (uint32_t x = 0; x < width; ++x)
          EXPECT_TRUE(std::equal(&three[3 * x], &three[3 * x + 3], &four[4 * x]))
              << memberName(yuvName(src), rgbName(p.three), set) << " pixel " << x;
      }
    }
}

}  // namespace
