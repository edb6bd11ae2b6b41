// Un-matting: the factor and the channel values, the matte members on known
// pixels, and every matte member against its plain twin run on an un-matted
// copy that the test makes with its own arithmetic.
#include "colour_matte.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "colour_matte_sse2.h"
#include "colour_walk.h"
#include "members.h"
#include "pixconv.h"

namespace {

using namespace colour_test;

// The factor written out again: 65280 / A rounded, alpha 0 read as 255.
int factorOf(int a) { return a == 0 ? 256 : (2 * 65280 + a) / (2 * a); }
// The factor has 8 fraction bits, so 128 is the half that rounds the shift. Colour 64 at alpha 128
// gives 64 * 510 + 128 = 32768, which shifts down to 128. A colour above its alpha would pass 255
// and is cut there.
int blackOf(int c, int a) { return std::min(255, (c * factorOf(a) + 128) >> 8); }
// White is black mirrored: the distance from 255 is un-matted, then mirrored back. Colour 200 at
// alpha 200 has distance 55, which becomes 70, so the result is 185.
int whiteOf(int c, int a) { return 255 - blackOf(255 - c, a); }

// Runs the vector version with one alpha in all four lanes and returns lane 0. The largest factor,
// 65280 at alpha 1, still fits the 16-bit result.
uint16_t sse2Factor(uint8_t a) {
  alignas(16) int32_t f[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(f), colour::unmatFactors(_mm_set1_epi32(a)));
  return uint16_t(f[0]);
}

// Pins the scalar and vector factors to hand-written numbers first, then to the test's own formula
// for all 256 alphas, so a mistake in that formula cannot hide behind a matching one in the
// library.
TEST(ColourMatte, Factors) {
  const struct {
    int alpha, factor;
  } known[] = {{0, 256},   {1, 65280}, {2, 32640}, {3, 21760}, {64, 1020},
               {100, 653}, {128, 510}, {200, 326}, {254, 257}, {255, 256}};
  for (const auto& k : known) {
    EXPECT_EQ(k.factor, colour::unmatFactor(uint8_t(k.alpha))) << k.alpha;
    EXPECT_EQ(k.factor, sse2Factor(uint8_t(k.alpha))) << k.alpha;
  }
  for (int a = 0; a < 256; ++a) {
    EXPECT_EQ(factorOf(a), colour::unmatFactor(uint8_t(a))) << a;
    EXPECT_EQ(factorOf(a), sse2Factor(uint8_t(a))) << a;
    // Alpha 0 has no quotient to compare with. For the others the two ways of rounding cannot
    // differ on a tie, because no alpha from 1 to 255 divides 65280 to an exact half.
    if (a > 0) {
      EXPECT_EQ(std::lround(65280.0 / a), factorOf(a)) << a;
    }
  }
  // Four different alphas in one vector, every lane its own factor, also
  // when the processor rounds towards zero.
  const unsigned mxcsr = _mm_getcsr();
  for (unsigned mode : {unsigned(_MM_ROUND_NEAREST), unsigned(_MM_ROUND_TOWARD_ZERO),
                        unsigned(_MM_ROUND_UP), unsigned(_MM_ROUND_DOWN)}) {
    // Replaces only the rounding bits, so the exception masks and other control bits stay as they
    // were.
    _mm_setcsr((mxcsr & ~unsigned(_MM_ROUND_MASK)) | mode);
    // Steps of four cover 0 to 255 once, and lane i holds alpha a + i. The first vector is 0, 1,
    // 2, 3, so the alpha 0 case sits beside lanes that need a real division.
    for (int a = 0; a < 256; a += 4) {
      alignas(16) int32_t f[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(f),
                      colour::unmatFactors(_mm_setr_epi32(a, a + 1, a + 2, a + 3)));
      for (int i = 0; i < 4; ++i) EXPECT_EQ(factorOf(a + i), f[i]) << a + i << " mode " << mode;
    }
  }
  // The control register belongs to the thread and would carry the last mode into later tests. The
  // loops use EXPECT, which does not return on failure, so this line is still reached.
  _mm_setcsr(mxcsr);
}

// The table holds the edges of the rounding and clamping. Black at alpha 128 turns 127 into 253,
// since 64898 / 256 is 253.5 and the shift drops the rest, while 128 just reaches 255. At alpha 1
// a colour of 1 already gives 255.
TEST(ColourMatte, ChannelValues) {
  const struct {
    Matte matte;
    int alpha, colour, result;
  } known[] = {
      {Matte::Black, 128, 64, 128},  {Matte::Black, 128, 127, 253}, {Matte::Black, 128, 128, 255},
      {Matte::Black, 200, 100, 127}, {Matte::Black, 100, 200, 255}, {Matte::Black, 1, 0, 0},
      {Matte::Black, 1, 1, 255},     {Matte::Black, 0, 77, 77},     {Matte::Black, 255, 77, 77},
      {Matte::White, 128, 191, 127}, {Matte::White, 128, 127, 0},   {Matte::White, 200, 200, 185},
      {Matte::White, 100, 200, 115}, {Matte::White, 1, 255, 255},   {Matte::White, 1, 254, 0},
      {Matte::White, 0, 77, 77},     {Matte::White, 255, 77, 77},
  };
  for (const auto& k : known) {
    const uint16_t f = colour::unmatFactor(uint8_t(k.alpha));
    const uint8_t c = uint8_t(k.colour);
    EXPECT_EQ(k.result,
              k.matte == Matte::Black ? colour::unmatBlack(c, f) : colour::unmatWhite(c, f))
        << int(k.matte) << " alpha " << k.alpha << " colour " << k.colour;
  }
  // All 65536 pairs are tried, including colours greater than their alpha. ASSERT stops at the
  // first mismatch instead of printing thousands.
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      const uint16_t f = colour::unmatFactor(uint8_t(a));
      ASSERT_EQ(blackOf(c, a), colour::unmatBlack(uint8_t(c), f)) << a << " " << c;
      ASSERT_EQ(whiteOf(c, a), colour::unmatWhite(uint8_t(c), f)) << a << " " << c;
    }
}

// Grey pixels through the 601S VUYA members come out with Y equal to their
// un-matted grey, so every alpha and colour shows through both tables.
TEST(ColourMatte, EveryChannelValueThroughTheMembers) {
  // One row holds all 256 colours at a single alpha, so a colour's place in the row is also its
  // value.
  std::vector<uint8_t> in(4 * 256), out(4 * 256);
  for (Matte matte : {Matte::Black, Matte::White})
    for (RgbLayout layout : {RgbLayout::BGRA, RgbLayout::ABGR})
      for (int a = 0; a < 256; ++a) {
        // BGRA keeps alpha in byte 3 and ABGR in byte 0, so both alpha positions are tried.
        const int at = colour::rgbBytes(layout).a;
        for (int c = 0; c < 256; ++c) {
          std::memset(&in[4 * c], c, 4);
          // Must follow the memset, which fills the alpha byte with the colour as well.
          in[4 * c + at] = uint8_t(a);
        }
        // The same row goes through the plain table and the library's own table, and both must
        // give the test's value exactly. No alpha plane is passed, as VUYA stores alpha in the
        // pixel.
        for (const colour::ColourTable* t : {&plainTable(), &colour::colourTable()}) {
          rgbaRow(*t, layout, matte, YuvLayout::VUYA, CoefSet::k601S, in.data(), out.data(),
                  nullptr, 256);
          for (int c = 0; c < 256; ++c) {
            ASSERT_EQ(matte == Matte::Black ? blackOf(c, a) : whiteOf(c, a), out[4 * c + 2])
                << rgbName(layout) << " matte " << int(matte) << " alpha " << a << " colour " << c;
            ASSERT_EQ(a, out[4 * c + 3]);
          }
        }
      }
}

TEST(ColourMatte, KnownPixels) {
  // (B, G, R, A) through the BlackMat member and its plain twin: V, U, Y, A.
  const uint8_t bgra[16] = {64, 64, 64, 128, 100, 100, 100, 200, 200, 200, 200, 100, 10, 20, 30, 0};
  // The greys 64, 100 and 200 un-mat to 128, 127 and 255 at alphas 128, 200 and 100. The last
  // pixel has alpha 0, so its colour is kept and its four bytes equal those in the plain result.
  const uint8_t matted[16] = {128, 128, 128, 128, 128, 128, 127, 200,
                              128, 128, 255, 100, 134, 121, 22,  0};
  const uint8_t plain[16] = {128, 128, 64,  128, 128, 128, 100, 200,
                             128, 128, 200, 100, 134, 121, 22,  0};
  uint8_t out[16];
  ASSERT_EQ(0, opBGRA_BlackMat_VUYA_601S_SSE(bgra, out, 4, 1, 0, 0));
  EXPECT_EQ(0, std::memcmp(matted, out, 16));
  ASSERT_EQ(0, opBGRA_VUYA_601S_SSE(bgra, out, 4, 1, 0, 0));
  EXPECT_EQ(0, std::memcmp(plain, out, 16));
  // The same pixels one at a time, each in a row of its own (the tail path).
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(0, opBGRA_BlackMat_VUYA_601S_SSE(bgra + 4 * i, out, 1, 1, 0, 0));
    EXPECT_EQ(0, std::memcmp(matted + 4 * i, out, 4)) << i;
  }
  // A pair that un-mats to grey 128 is a grey pair; its alpha plane comes from
  // the source alpha.
  const uint8_t pair[8] = {64, 64, 64, 128, 128, 128, 128, 255};
  // Both pixels come to 128: 64 by doubling at alpha 128, and 128 unchanged at alpha 255. Had the
  // chroma been taken before un-matting, grey input would hide it, but the luma would show 64.
  uint8_t yuyv[4], plane[4];
  ASSERT_EQ(0, opBGRA_BlackMat_YUYV_601S_SSE(pair, yuyv, 2, 1, 0, 0));
  const uint8_t grey[4] = {128, 128, 128, 128};
  EXPECT_EQ(0, std::memcmp(grey, yuyv, 4));
  ASSERT_EQ(0, opBGRA_BlackMat_YUYVA_601S_SSE(pair, yuyv, plane, 2, 1, 0, 0, 0));
  EXPECT_EQ(0, std::memcmp(grey, yuyv, 4));
  // The expected words depend on alpha alone: the colours differ from pixel to pixel, and the loop
  // runs all mattes and 4-byte layouts against the same four words.
  const uint8_t alphas[4] = {128, 200, 1, 0};
  const uint16_t words[4] = {2056, 3212, 16, 0};
  for (Matte matte : kMattes)
    for (RgbLayout layout : kRgba) {
      uint8_t in[16], y[8];
      uint16_t w[4];
      for (int i = 0; i < 4; ++i) {
        std::memset(in + 4 * i, 90 + 40 * i, 4);
        in[4 * i + colour::rgbBytes(layout).a] = alphas[i];
      }
      rgbaRow(colour::colourTable(), layout, matte, YuvLayout::YUYVA, CoefSet::k709NS, in, y,
              reinterpret_cast<uint8_t*>(w), 4);
      EXPECT_EQ(0, std::memcmp(words, w, 8)) << rgbName(layout) << " matte " << int(matte);
    }
}

// The source with every pixel's colour un-matted by the test's arithmetic.
std::vector<uint8_t> unmattedCopy(const std::vector<uint8_t>& src, RgbLayout layout, Matte matte) {
  // Starts from a full copy so the alpha bytes stay as they are. The plain twin then writes the
  // same alpha as the matte member, and whole outputs can be compared.
  std::vector<uint8_t> u = src;
  const int at = colour::rgbBytes(layout).a;
  for (size_t p = 0; p + 4 <= u.size(); p += 4)
    for (int c = 0; c < 4; ++c)
      if (c != at)
        u[p + c] = uint8_t(matte == Matte::Black ? blackOf(src[p + c], src[p + at])
                                                 : whiteOf(src[p + c], src[p + at]));
  return u;
}

// Un-matting inside a member must equal un-matting first and converting after. Both sides run from
// the same table, so a difference points to the matte step and not to the conversion.
TEST(ColourMatte, EveryMatteMemberIsItsTwinOnTheUnmattedSource) {
  std::mt19937 rng(9);
  constexpr uint32_t kH = 3;
  for (const colour::ColourTable* t : {&plainTable(), &colour::colourTable()})
    for (Matte matte : {Matte::Black, Matte::White})
      for (RgbLayout layout : kRgba)
        for (YuvLayout dst : kYuv)
          for (CoefSet set : kSets) {
            const bool pairs = colour::is422(dst);
            const uint32_t outBytes = colour::yuvPixelBytes(dst);
            const colour::RgbaMember m = colour::rgbaMember(layout, matte, dst, set);
            const colour::RgbaMember twin = colour::rgbaMember(layout, Matte::None, dst, set);
            // 4:2:2 targets take whole pairs, so their widths are 2 to 10 by twos; the others take
            // 1 to 8. Short rows and odd remainders are both covered.
            for (uint32_t width = pairs ? 2 : 1; width <= (pairs ? 10u : 8u);
                 width += pairs ? 2 : 1)
              for (bool up : {false, true}) {
                std::vector<uint8_t> src(4 * width * kH);
                for (auto& b : src) b = uint8_t(rng());
                // Some whole steps of transparent pixels.
                for (uint32_t p = 0; p < 4 && p < width; ++p)
                  src[4 * p + colour::rgbBytes(layout).a] = 0;
                const std::vector<uint8_t> copy = unmattedCopy(src, layout, matte);
                // The buffers start as zeros on both sides, so bytes that neither run writes
                // compare equal.
                std::vector<uint8_t> a(outBytes * width * kH), b(a.size());
                std::vector<uint8_t> pa(2 * width * kH), pb(pa.size());
                auto run = [&](const colour::RgbaMember& mem, const std::vector<uint8_t>& in,
                               std::vector<uint8_t>& out, std::vector<uint8_t>& plane) {
                  // Bottom-up: the first row is the last in memory, every plane walked upwards.
                  const size_t last = kH - 1;
                  // The skip is added at the end of a row. Going up, that is two row lengths back:
                  // with 12-byte rows, the third row ends at 36, and 36 - 24 = 12 starts the
                  // second.
                  const int32_t skip = up ? -2 : 0;
                  return colour::walkRows(
                      pairs ? colour::Sides::Has422 : colour::Sides::All444, width, kH,
                      [&](const uint8_t* s, uint8_t* d, uint8_t* al) {
                        t->rgba[mem.slot](s, d, al, width, *mem.k);
                      },
                      colour::plane(in.data() + (up ? last * 4 * width : 0), width, 4,
                                    skip * 4 * int32_t(width)),
                      colour::plane(out.data() + (up ? last * outBytes * width : 0), width,
                                    outBytes, skip * int32_t(outBytes * width)),
                      colour::plane(plane.data() + (up ? last * 2 * width : 0), width, 2,
                                    skip * 2 * int32_t(width)));
                };
                ASSERT_EQ(0, run(m, src, a, pa));
                ASSERT_EQ(0, run(twin, copy, b, pb));
                const std::string what = memberName(layout, matte, dst, set) + " width " +
                                         std::to_string(width) + (up ? " bottom-up" : "");
                ASSERT_EQ(b, a) << what;
                // Other targets have no alpha plane, so only YUYVA has one to compare.
                if (dst == YuvLayout::YUYVA) {
                  ASSERT_EQ(pb, pa) << what;
                }
              }
          }
}

}  // namespace
