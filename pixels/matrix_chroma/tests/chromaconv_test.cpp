/*
 * Checks the chroma converters on small made-up pictures whose right result can be worked out by
 * hand. Marked lines show which chroma line reached which output line, and a fill value shows
 * which bytes were left alone. Further tests cover the reduction of 10-bit words, the rounding of
 * averaged chroma, the way to packed and back, and bottom-up output. Each test builds its own
 * buffers, so their order does not matter.
 */
#include "chromaconv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Must differ from every value a marked picture can give: with at most 9 lines, luma is 1 to 9, Cb
// 100 to 108 and Cr 192 to 200, while this is 238.
constexpr uint8_t kUntouched = 0xEE;

// A planar picture whose chroma lines are marked: chroma line k holds Cb
// 100 + k and Cr 200 - k in every sample, luma line n holds n + 1.
struct MarkedPlanar {
  int width, height, chromaLines;
  int lumaPitch, chromaPitch;
  std::vector<uint8_t> y, cb, cr;
  MarkedPlanar(int w, int h, int cl) : width(w), height(h), chromaLines(cl) {
    // Both pitches are wider than the samples and the padding stays 0, which no mark uses, so
    // stepping by width or reading past a line gives a wrong value.
    lumaPitch = w + 8;
    chromaPitch = w / 2 + 4;
    y.assign(size_t(lumaPitch) * h, 0);
    cb.assign(size_t(chromaPitch) * cl, 0);
    cr.assign(size_t(chromaPitch) * cl, 0);
    for (int n = 0; n < h; ++n) std::memset(&y[size_t(n) * lumaPitch], n + 1, w);
    for (int k = 0; k < cl; ++k) {
      std::memset(&cb[size_t(k) * chromaPitch], 100 + k, w / 2);
      std::memset(&cr[size_t(k) * chromaPitch], 200 - k, w / 2);
    }
  }
};

using Planar8 = void (*)(uint8_t*, int32_t, const uint8_t*, const uint8_t*, const uint8_t*, int32_t,
                         int32_t, int32_t, int32_t);
using Field8 = void (*)(uint8_t*, int32_t, const uint8_t*, const uint8_t*, const uint8_t*, int32_t,
                        int32_t, int32_t, int32_t, int32_t);

// One of frame and field is set and the other is null; fieldFlag matters for field alone, where 1
// converts the even lines and 0 the odd ones.
struct PairingCase {
  const char* name;
  Planar8 frame;
  Field8 field;
  int fieldFlag;
  int height;
  // Chroma line of each destination line, -1: line keeps its content.
  std::vector<int> chromaOf;
};

// Each destination line must carry its own luma and exactly the chroma line
// that the pairing gives; lines of the other field and the lines past the
// last whole group keep their content.
TEST(ChromaConv, MarkedLinesShowThePairing) {
  const PairingCase cases[] = {
      {"p420", convert_p420to422, nullptr, 0, 9, {0, 0, 1, 1, 2, 2, 3, 3, -1}},
      {"i420", convert_i420to422, nullptr, 0, 6, {0, 1, 0, 1, -1, -1}},
      {"i420", convert_i420to422, nullptr, 0, 8, {0, 1, 0, 1, 2, 3, 2, 3}},
      {"422", convert_422to422, nullptr, 0, 3, {0, 1, 2}},
      {"p420 field bottom", nullptr, convert_p420to422_Field, 0, 8, {-1, 0, -1, 1, -1, 2, -1, 3}},
      {"p420 field top", nullptr, convert_p420to422_Field, 1, 7, {0, -1, 1, -1, 2, -1, -1}},
      {"i420 field top", nullptr, convert_i420to422_Field, 1, 8, {0, -1, 0, -1, 2, -1, 2, -1}},
      {"i420 field bottom", nullptr, convert_i420to422_Field, 0, 8, {-1, 1, -1, 1, -1, 3, -1, 3}},
      {"i420 field bottom", nullptr, convert_i420to422_Field, 0, 6, {-1, 1, -1, 1, -1, -1}},
      {"422 field top", nullptr, convert_422to422_Field, 1, 6, {0, -1, 2, -1, 4, -1}},
      {"422 field bottom", nullptr, convert_422to422_Field, 0, 5, {-1, 1, -1, 3, -1}},
  };
  for (const PairingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " height " << c.height);
    constexpr int kWidth = 24;
    // One chroma line for each luma line: 4:2:2 needs them all, and the 4:2:0 cases use the first
    // ones.
    MarkedPlanar p(kWidth, c.height, c.height);
    // The 8 bytes past the 48 of each line must keep the fill value.
    const int pitch = kWidth * 2 + 8;
    std::vector<uint8_t> dst(size_t(pitch) * c.height, kUntouched);
    if (c.frame)
      c.frame(dst.data(), pitch, p.y.data(), p.cb.data(), p.cr.data(), kWidth, c.height,
              p.lumaPitch, p.chromaPitch);
    else
      c.field(dst.data(), pitch, p.y.data(), p.cb.data(), p.cr.data(), kWidth, c.height,
              p.lumaPitch, p.chromaPitch, c.fieldFlag);
    for (int n = 0; n < c.height; ++n) {
      const uint8_t* d = &dst[size_t(n) * pitch];
      for (int x = 0; x < pitch; ++x) {
        int expect = kUntouched;
        if (c.chromaOf[n] >= 0 && x < kWidth * 2) {
          const int k = c.chromaOf[n];
          expect = (x % 2 == 0) ? n + 1 : (x % 4 == 1 ? 100 + k : 200 - k);
        }
        ASSERT_EQ(expect, d[x]) << "line " << n << " byte " << x;
      }
    }
  }
}

// Width 20: the last 4 pixels of each line are neither read nor written.
TEST(ChromaConv, LastColumnsOfALineAreLeftAlone) {
  constexpr int kWidth = 20, kHeight = 4;
  MarkedPlanar p(kWidth, kHeight, kHeight / 2);
  // The 20 pixels take 40 bytes, but whole groups of 8 pixels end at byte 32, so bytes 32 to 39
  // are picture left alone and 40 to 47 are padding.
  const int pitch = 48;
  std::vector<uint8_t> dst(pitch * kHeight, kUntouched);
  convert_p420to422(dst.data(), pitch, p.y.data(), p.cb.data(), p.cr.data(), kWidth, kHeight,
                    p.lumaPitch, p.chromaPitch);
  for (int n = 0; n < kHeight; ++n) {
    // Byte 31 is the last Cr of the second group; it shows that the conversion really got that
    // far.
    EXPECT_NE(kUntouched, dst[n * pitch + 31]);
    for (int x = 32; x < pitch; ++x) ASSERT_EQ(kUntouched, dst[n * pitch + x]) << n << " " << x;
  }
  // Packed to planar: luma 16..19 and chroma 8, 9 of each plane stay.
  std::vector<uint8_t> src(pitch * kHeight, 77);
  // The source holds 77 in luma and chroma alike, so the mean of two chroma lines is 77 too. Four
  // lines of luma go with two of chroma.
  std::vector<uint8_t> y(24 * kHeight, kUntouched), cb(12 * 2, kUntouched), cr(12 * 2, kUntouched);
  convert_p422to420(y.data(), 24, cb.data(), cr.data(), 12, src.data(), pitch, kWidth, kHeight);
  for (int n = 0; n < kHeight; ++n)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(x < 16 ? 77 : kUntouched, y[n * 24 + x]);
  for (int k = 0; k < 2; ++k)
    for (int x = 0; x < 12; ++x) {
      ASSERT_EQ(x < 8 ? 77 : kUntouched, cb[k * 12 + x]);
      ASSERT_EQ(x < 8 ? 77 : kUntouched, cr[k * 12 + x]);
    }
}

TEST(ChromaConv, TenBitReduction) {
  struct Case {
    uint16_t in;
    uint8_t out;
  };
  // The table follows (in + 2) modulo 65536, divided by 4 and capped at 255. 1017 gives 1019 / 4 =
  // 254, 1023 gives 256 and is capped, and 0xFFFE wraps to 0.
  const Case cases[] = {{0, 0},      {1, 0},        {2, 1},      {5, 1},
                        {6, 2},      {1017, 254},   {1018, 255}, {1023, 255},
                        {1024, 255}, {0xFFFD, 255}, {0xFFFE, 0}, {0xFFFF, 0}};
  using Planar10 = void (*)(uint8_t*, int32_t, const uint16_t*, const uint16_t*, const uint16_t*,
                            int32_t, int32_t, int32_t, int32_t);
  for (Planar10 fn : {convert_p420to422_10, convert_i420to422_10, convert_422to422_10}) {
    for (const Case& c : cases) {
      constexpr int kW = 16, kH = 4;
      // Chroma has a line for each luma line, as the 4:2:2 routine needs; the 4:2:0 routines read
      // fewer.
      std::vector<uint16_t> y(kW * kH, c.in), cb(kW / 2 * kH, c.in), cr(kW / 2 * kH, c.in);
      std::vector<uint8_t> dst(kW * 2 * kH, kUntouched);
      // The source pitches count bytes although the pointers are to 16-bit words: 16 luma words
      // are 32 bytes and 8 chroma words are 16. Four lines make one whole interlaced group, so
      // every output byte must be written.
      fn(dst.data(), kW * 2, y.data(), cb.data(), cr.data(), kW, kH, kW * 2, kW);
      for (uint8_t b : dst) ASSERT_EQ(c.out, b) << "word " << c.in;
    }
  }
}

TEST(ChromaConv, PackedToPlanarMeansRoundHalfUp) {
  struct Case {
    uint8_t a, b, mean;
  };
  // The mean is (a + b + 1) / 2: 10 and 11 give 11, and 0 and 255 give 128.
  for (Case c : {Case{10, 11, 11}, Case{10, 10, 10}, Case{0, 255, 128}, Case{255, 255, 255}}) {
    constexpr int kW = 8;
    std::vector<uint8_t> src(kW * 2 * 4);
    // Chroma is a on even lines and b on odd ones, so the progressive call on two lines averages a
    // with b; luma is 9 everywhere.
    for (int n = 0; n < 4; ++n)
      for (int x = 0; x < kW * 2; ++x) src[n * kW * 2 + x] = (x & 1) ? ((n & 1) ? c.b : c.a) : 9;
    std::vector<uint8_t> y(kW * 4), cb(kW / 2 * 2), cr(kW / 2 * 2);
    // Progressive pairs lines 0/1; interlaced pairs lines 0/2 and 1/3, so
    // give the interlaced call lines a, a, b, b.
    convert_p422to420(y.data(), kW, cb.data(), cr.data(), kW / 2, src.data(), kW * 2, kW, 2);
    // Two source lines give one chroma line of four samples, so the second chroma line is not
    // looked at yet.
    for (int x = 0; x < kW / 2; ++x) {
      EXPECT_EQ(c.mean, cb[x]);
      EXPECT_EQ(c.mean, cr[x]);
    }
    std::vector<uint8_t> src2(src);
    // Only the odd bytes, the chroma, are rewritten. Pairing neighbouring lines here would average
    // a with a and b with b, which shows up whenever a and b differ.
    for (int n = 0; n < 4; ++n)
      for (int x = 1; x < kW * 2; x += 2) src2[n * kW * 2 + x] = (n < 2) ? c.a : c.b;
    convert_i422to420(y.data(), kW, cb.data(), cr.data(), kW / 2, src2.data(), kW * 2, kW, 4);
    // Runs over kW samples, which are both chroma lines of four, one for each field.
    for (int x = 0; x < kW; ++x) {
      EXPECT_EQ(c.mean, cb[x]);
      EXPECT_EQ(c.mean, cr[x]);
    }
    // The second call covers all four lines, so the whole luma plane must hold the source value by
    // now.
    for (uint8_t l : y) EXPECT_EQ(9, l);
  }
}

// 4:2:0 -> YUYV -> 4:2:0 gives back the planes, progressive and interlaced.
TEST(ChromaConv, RoundTripsAreExact) {
  std::mt19937 rng(5);
  struct Form {
    Planar8 up;
    decltype(&convert_p422to420) down;
  };
  // The trip is exact because going up repeats a chroma line on both lines of its pair, and the
  // mean of two equal values is that value: (77 + 77 + 1) / 2 = 77. Each direction must use the
  // same pairing for this to hold.
  for (Form f :
       {Form{convert_p420to422, convert_p422to420}, Form{convert_i420to422, convert_i422to420}}) {
    for (int w : {16, 40, 720}) {
      // The height is a multiple of four and the widths are multiples of eight, so no line or
      // column is left out. The pitches add padding to each plane.
      const int h = 12, lp = w + 16, cp = w / 2 + 8, pitch = w * 2 + 32;
      std::vector<uint8_t> y(lp * h), cb(cp * h / 2), cr(cp * h / 2);
      for (auto* v : {&y, &cb, &cr})
        for (auto& b : *v) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> packed(pitch * h);
      f.up(packed.data(), pitch, y.data(), cb.data(), cr.data(), w, h, lp, cp);
      // The copies keep the random padding, and just the picture samples are cleared below.
      // Comparing whole vectors then shows both that the samples came back and that the padding
      // was not written.
      std::vector<uint8_t> y2(y), cb2(cb), cr2(cr);
      for (int n = 0; n < h; ++n) std::memset(&y2[n * lp], 0, w);
      for (int k = 0; k < h / 2; ++k)
        std::memset(&cb2[k * cp], 0, w / 2), std::memset(&cr2[k * cp], 0, w / 2);
      f.down(y2.data(), lp, cb2.data(), cr2.data(), cp, packed.data(), pitch, w, h);
      EXPECT_EQ(y, y2) << w;
      EXPECT_EQ(cb, cb2) << w;
      EXPECT_EQ(cr, cr2) << w;
    }
  }
}

// Negative pitches walk a bottom-up picture.
TEST(ChromaConv, NegativePitches) {
  constexpr int kW = 16, kH = 4;
  MarkedPlanar p(kW, kH, kH / 2);
  const int pitch = kW * 2;
  std::vector<uint8_t> up(pitch * kH), down(pitch * kH);
  convert_p420to422(up.data(), pitch, p.y.data(), p.cb.data(), p.cr.data(), kW, kH, p.lumaPitch,
                    p.chromaPitch);
  convert_p420to422(down.data() + pitch * (kH - 1), -pitch, p.y.data(), p.cb.data(), p.cr.data(),
                    kW, kH, p.lumaPitch, p.chromaPitch);
  for (int n = 0; n < kH; ++n)
    EXPECT_EQ(0, std::memcmp(&up[n * pitch], &down[(kH - 1 - n) * pitch], pitch)) << n;
}

}  // namespace
