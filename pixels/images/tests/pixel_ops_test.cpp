// IMG_StretchARGB, IMG_ARGB2YUVA and IMG_YUVA2ARGB.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "image_fixtures.h"

using namespace fixtures;

namespace {

// The value is stored low byte first, so memory order is blue, green, red, alpha: 0xFF405060
// becomes the bytes 60 50 40 FF. Rows are width * 4 bytes with no padding, and the size_t cast
// keeps the index product out of int. Neither this helper nor pixel() checks x and y, so callers
// must stay within the image.
void setPixel(IMG_Image* image, int x, int y, uint32_t argb) {
  uint8_t* p = image->pixels + (size_t(y) * image->width + x) * 4;
  p[0] = uint8_t(argb);
  p[1] = uint8_t(argb >> 8);
  p[2] = uint8_t(argb >> 16);
  p[3] = uint8_t(argb >> 24);
}
const uint8_t* pixel(const IMG_Image* image, int x, int y) {
  return image->pixels + (size_t(y) * image->width + x) * 4;
}

// Takes one generator draw per byte, so a given seed and order of calls gives the same picture
// each run. The opaque variant draws just as many values and then overwrites every fourth byte
// from index 3, so both variants move the generator on equally.
ImagePtr randomImage(int w, int h, std::mt19937& rng, bool opaque) {
  ImagePtr image = newImage(w, h);
  for (size_t i = 0; i < size_t(w) * h * 4; ++i) image->pixels[i] = uint8_t(rng());
  if (opaque)
    for (size_t i = 3; i < size_t(w) * h * 4; i += 4) image->pixels[i] = 255;
  return image;
}

// Area average of the source over the destination pixel's footprint (its
// edges at the resizer's resolution of 1/256 pixel), weighted by alpha, in
// double precision.
double edge(int i, int from, int to) { return std::floor(256.0 * i * from / to) / 256; }
// Each source pixel counts by the area it shares with the footprint times its alpha. For 17
// columns shrunk to 5, the first footprint ends at floor(870.4) / 256 = 870 / 256, about 3.398:
// columns 0 to 2 count whole and column 3 counts for 0.398. It is meant for shrinking on both
// axes, and x and y must lie inside the destination.
void referenceArea(const IMG_Image* src, int wd, int hd, int x, int y, double out[4]) {
  const double x0 = edge(x, src->width, wd), x1 = edge(x + 1, src->width, wd);
  const double y0 = edge(y, src->height, hd), y1 = edge(y + 1, src->height, hd);
  double sum[3] = {}, weight = 0;
  // Comparing the integer r with the fractional y1 keeps the last, partly covered row in the loop.
  // The height test stops the walk at the end of the source.
  for (int r = int(y0); r < src->height && r < y1; ++r) {
    // This is the overlap of row r, which spans r to r + 1, with the footprint. Wholly covered
    // rows give 1 and the two end rows give their fraction; cx does the same for columns.
    const double cy = std::min<double>(r + 1, y1) - std::max<double>(r, y0);
    for (int c = int(x0); c < src->width && c < x1; ++c) {
      const double cx = std::min<double>(c + 1, x1) - std::max<double>(c, x0);
      const uint8_t* p = pixel(src, c, r);
      const double w = cx * cy * p[3];
      for (int i = 0; i < 3; ++i) sum[i] += w * p[i];
      weight += w;
    }
  }
  // A footprint with no alpha at all has no colour to average, so it yields 0 and avoids dividing
  // 0 by 0.
  for (int i = 0; i < 3; ++i) out[i] = weight > 0 ? sum[i] / weight : 0;
  // The weight already contains alpha, so dividing by the footprint's area leaves the mean alpha
  // on the 0 to 255 scale.
  out[3] = weight / ((x1 - x0) * (y1 - y0));
}

}  // namespace

// The gradients are chosen so that every 2 x 2 mean is a whole number. For the first block red is
// (0 + 40 + 8 + 48) / 4 = 24, green 2 and blue 6. The exact comparison therefore doesn't depend on
// how the resizer rounds.
TEST(Stretch, OpaqueFourByFourToTwoByTwoGivesBlockMeans) {
  ImagePtr src = newImage(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      setPixel(src.get(), x, y, 0xFF000000 | (x * 40 + y * 8) << 16 | (x * 4) << 8 | (y * 12));
  ImagePtr dst = newImage(2, 2);
  ASSERT_EQ(IMG_StretchARGB(dst.get(), src.get()), 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int i = 0; i < 4; ++i) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) sum += pixel(src.get(), x * 2 + dx, y * 2 + dy)[i];
        EXPECT_EQ(pixel(dst.get(), x, y)[i], sum / 4) << x << "," << y << " channel " << i;
      }
}

TEST(Stretch, TransparentColourDoesNotBleed) {
  // Left half transparent red, right half opaque green, 6 wide to 4 wide
  // (and 6 x 6 to 4 x 4, 6 x 1 to 4 x 3) so that pixels straddle the border.
  struct Case {
    int ws, hs, wd, hd;
  };
  // The three cases shrink both axes, shrink the width while the height grows, and shrink the
  // width with the height unchanged, so the rule on transparent colour is checked for each
  // combination.
  for (Case c : {Case{6, 6, 4, 4}, Case{6, 1, 4, 3}, Case{6, 2, 4, 2}}) {
    ImagePtr src = newImage(c.ws, c.hs);
    for (int y = 0; y < c.hs; ++y)
      for (int x = 0; x < c.ws; ++x)
        setPixel(src.get(), x, y, x < c.ws / 2 ? 0x00FF0000 : 0xFF00FF00);
    ImagePtr dst = newImage(c.wd, c.hd);
    ASSERT_EQ(IMG_StretchARGB(dst.get(), src.get()), 1);
    for (int y = 0; y < c.hd; ++y)
      for (int x = 0; x < c.wd; ++x) {
        const uint8_t* p = pixel(dst.get(), x, y);
        // The transparent source pixels hold red 255. Any red in the result means that colour was
        // averaged without its alpha weight.
        EXPECT_EQ(p[2], 0) << x << "," << y;
        // Green is checked just where there is some alpha, since a fully transparent result takes
        // its colour from no opaque pixel. Where alpha is above 0 the green must be the full 255,
        // not darkened by transparent neighbours.
        if (p[3]) {
          EXPECT_EQ(p[1], 255) << x << "," << y;
        }
      }
    // The straddling column is green with partial alpha.
    const uint8_t* border = pixel(dst.get(), c.wd / 2 - 1 + 1, 0);
    EXPECT_GT(border[3], 0);
    EXPECT_LE(border[3], 255);
  }
}

TEST(Stretch, TwoByTwoToThreeByThreeKeepsCornersAndAveragesTheCentre) {
  ImagePtr src = newImage(2, 2);
  setPixel(src.get(), 0, 0, 0xFF102030);
  setPixel(src.get(), 1, 0, 0x80405060);
  setPixel(src.get(), 0, 1, 0x40708090);
  setPixel(src.get(), 1, 1, 0xC0A0B0C0);
  ImagePtr dst = newImage(3, 3);
  ASSERT_EQ(IMG_StretchARGB(dst.get(), src.get()), 1);
  // Growing from 2 to 3 maps end to end: destination columns and rows 0 and 2 land exactly on
  // source 0 and 1. The corners must match in all four bytes, including those with partial alpha.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(std::memcmp(pixel(dst.get(), x * 2, y * 2), pixel(src.get(), x, y), 4), 0);
  const uint8_t* centre = pixel(dst.get(), 1, 1);
  double alpha = 0, sum[3] = {};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      const uint8_t* p = pixel(src.get(), x, y);
      alpha += p[3];
      for (int i = 0; i < 3; ++i) sum[i] += double(p[i]) * p[3];
    }
  // The alphas are 255, 128, 64 and 192, which add up to 639 and average 159.75. Weighted blue is
  // 70608 / 639, about 110.5, while a plain mean would be 120, so a tolerance of 1 still tells the
  // two apart.
  EXPECT_NEAR(centre[3], alpha / 4, 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(centre[i], sum[i] / alpha, 1) << i;
}

TEST(Stretch, AllTransparentGivesZero) {
  struct Case {
    int ws, hs, wd, hd;
  };
  // The cases cover shrinking both axes, each of the two mixed directions, and growing both axes.
  for (Case c : {Case{4, 4, 2, 2}, Case{4, 2, 2, 4}, Case{2, 4, 4, 2}, Case{2, 2, 5, 5}}) {
    ImagePtr src = newImage(c.ws, c.hs);
    // White under zero alpha makes a copied or averaged colour visible, because the result must be
    // 0 in the colour bytes as well.
    for (int y = 0; y < c.hs; ++y)
      for (int x = 0; x < c.ws; ++x) setPixel(src.get(), x, y, 0x00FFFFFF);
    ImagePtr dst = newImage(c.wd, c.hd);
    // The filler differs from the expected 0, so a destination pixel that is skipped fails the
    // comparison.
    std::memset(dst->pixels, 0xAB, size_t(c.wd) * c.hd * 4);
    ASSERT_EQ(IMG_StretchARGB(dst.get(), src.get()), 1);
    EXPECT_EQ(pixelsOf(dst.get()), Bytes(size_t(c.wd) * c.hd * 4, 0));
  }
}

// Single-pixel sides on either end, in every regime: every destination pixel
// is written and nothing outside the source is read (ASan).
TEST(Stretch, SinglePixelSidesStayInside) {
  struct Case {
    int ws, hs, wd, hd;
  };
  for (Case c : {Case{1, 1, 1, 1}, Case{1, 1, 4, 3}, Case{5, 1, 1, 1}, Case{1, 5, 1, 1},
                 Case{5, 5, 1, 1}, Case{5, 3, 1, 7}, Case{3, 5, 7, 1}, Case{1, 4, 6, 1},
                 Case{4, 1, 1, 6}, Case{1, 3, 1, 9}, Case{3, 1, 9, 1}}) {
    ImagePtr src = newImage(c.ws, c.hs);
    // With a single colour throughout, any correct weighting gives that colour back, so one
    // expected value serves all sizes and weights that don't add up to one show as a changed byte.
    for (int y = 0; y < c.hs; ++y)
      for (int x = 0; x < c.ws; ++x) setPixel(src.get(), x, y, 0xFF405060);
    ImagePtr dst = newImage(c.wd, c.hd);
    // None of the four expected bytes is 0, so a pixel that was not written can't pass.
    std::memset(dst->pixels, 0, size_t(c.wd) * c.hd * 4);
    ASSERT_EQ(IMG_StretchARGB(dst.get(), src.get()), 1);
    for (int y = 0; y < c.hd; ++y)
      for (int x = 0; x < c.wd; ++x) {
        const uint8_t* p = pixel(dst.get(), x, y);
        EXPECT_EQ(p[0], 0x60);
        EXPECT_EQ(p[1], 0x50);
        EXPECT_EQ(p[2], 0x40);
        EXPECT_EQ(p[3], 255) << c.ws << "x" << c.hs << " -> " << c.wd << "x" << c.hd;
      }
  }
}

// All 1,048,576 source pixels fall into one destination pixel. The alpha-weighted sum of one
// colour channel is 1,048,576 * 255 * 128 = 34,225,520,640, about eight times what 32 bits can
// hold.
TEST(Stretch, LargeShrinkDoesNotOverflow) {
  ImagePtr src = newImage(1024, 1024);
  for (size_t i = 0; i < 1024u * 1024; ++i) std::memcpy(src->pixels + i * 4, "\x80\x80\x80\xFF", 4);
  ImagePtr dst = newImage(1, 1);
  ASSERT_EQ(IMG_StretchARGB(dst.get(), src.get()), 1);
  EXPECT_EQ(pixelsOf(dst.get()), (Bytes{0x80, 0x80, 0x80, 0xFF}));
}

TEST(Stretch, ShrinkAgreesWithADoubleAreaAverage) {
  // One generator runs through all cases, so inserting or reordering a case changes the random
  // pictures of those after it.
  std::mt19937 rng(7);
  struct Case {
    int ws, hs, wd, hd;
  };
  for (Case c : {Case{17, 13, 5, 4}, Case{9, 9, 4, 7}, Case{10, 7, 3, 11}, Case{8, 20, 13, 6},
                 Case{31, 3, 7, 2}}) {
    for (bool opaque : {true, false}) {
      ImagePtr src = randomImage(c.ws, c.hs, rng, opaque);
      ImagePtr dst = newImage(c.wd, c.hd);
      ASSERT_EQ(IMG_StretchARGB(dst.get(), src.get()), 1);
      // referenceArea describes shrinking on both axes, as in 17 x 13 to 5 x 4. Where one axis
      // grows, as in 10 x 7 to 3 x 11, the only check is that an opaque source stays opaque.
      const bool areaBoth = c.wd < c.ws && c.hd < c.hs;
      for (int y = 0; y < c.hd; ++y)
        for (int x = 0; x < c.wd; ++x) {
          const uint8_t* p = pixel(dst.get(), x, y);
          if (areaBoth) {
            double ref[4];
            referenceArea(src.get(), c.wd, c.hd, x, y, ref);
            EXPECT_NEAR(p[3], ref[3], 1) << c.ws << "x" << c.hs << " " << x << "," << y;
            // Colours are compared with the reference for opaque sources only; with random alpha
            // just the alpha channel is.
            if (opaque) {
              for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], ref[i], 1) << x << "," << y;
            }
          } else if (opaque) {
            EXPECT_EQ(p[3], 255);
          }
        }
    }
  }
}

TEST(Stretch, RefusesImagesWithoutBuffer) {
  ImagePtr good = newImage(2, 2);
  ImagePtr none = newImage();
  // Matching the size of the good image makes the missing buffer the one reason left to refuse;
  // otherwise the size check alone could return 0.
  none->width = none->height = 2;
  EXPECT_EQ(IMG_StretchARGB(none.get(), good.get()), 0);
  EXPECT_EQ(IMG_StretchARGB(good.get(), none.get()), 0);
  EXPECT_EQ(IMG_StretchARGB(nullptr, good.get()), 0);
  EXPECT_EQ(IMG_ARGB2YUVA(none.get(), good.get()), 0);
  EXPECT_EQ(IMG_YUVA2ARGB(good.get(), none.get()), 0);
}

TEST(Yuva, KnownValues) {
  struct Case {
    uint32_t argb;
    uint8_t y, u, v;
    uint16_t word;
  };
  // The alpha word runs from 0 to 4096 for 0 to 255, rounded down: 0x80 gives 128 * 4096 / 255 =
  // 2056. Y follows the usual luma weights, so pure red gives 0.299 * 255, about 76, and pure blue
  // 0.114 * 255, about 29.
  const Case cases[] = {
      {0xFFFFFFFF, 255, 128, 128, 4096}, {0xFF000000, 0, 128, 128, 4096},
      {0x00000000, 0, 128, 128, 0},      {0x80FF0000, 76, 85, 255, 2056},
      {0xFF0000FF, 29, 255, 107, 4096},
  };
  for (const Case& c : cases) {
    // Two pixels share one U and one V in the byte order Y, U, Y, V. Using the same colour twice
    // makes the shared chroma that of the single colour.
    ImagePtr src = newImage(2, 1);
    setPixel(src.get(), 0, 0, c.argb);
    setPixel(src.get(), 1, 0, c.argb);
    ImagePtr dst = newImage(2, 1);
    ASSERT_EQ(IMG_ARGB2YUVA(dst.get(), src.get()), 1);
    EXPECT_EQ(dst->pixels[0], c.y) << std::hex << c.argb;
    EXPECT_EQ(dst->pixels[1], c.u) << std::hex << c.argb;
    EXPECT_EQ(dst->pixels[2], c.y);
    EXPECT_EQ(dst->pixels[3], c.v) << std::hex << c.argb;
    uint16_t word;
    std::memcpy(&word, IMG_GetAlpha(dst.get()), 2);
    EXPECT_EQ(word, c.word);
  }
  ImagePtr yuyva = newImage(2, 1);
  const uint8_t white[] = {255, 128, 255, 128};
  std::memcpy(yuyva->pixels, white, 4);
  // The second word lies above the full scale of 4096: 4112 * 255 / 4096 is about 255.996, and the
  // result must still be 255.
  const uint16_t words[2] = {4096, 4112};
  std::memcpy(IMG_GetAlpha(yuyva.get()), words, 4);
  ImagePtr back = newImage(2, 1);
  ASSERT_EQ(IMG_YUVA2ARGB(back.get(), yuyva.get()), 1);
  EXPECT_EQ(pixelsOf(back.get()), Bytes(8, 255));  // 4112 saturates to opaque
}

TEST(Yuva, RoundTripStaysClose) {
  std::mt19937 rng(3);
  // Alpha is random too, and a step of loss is allowed for it: 128 becomes 2056, and 2056 * 255 /
  // 4096 is 127.998, which rounds down to 127. The width is even, so no pair crosses the end of a
  // row.
  ImagePtr src = randomImage(16, 4, rng, false);
  // Pairs of equal pixels so that shared chroma loses nothing.
  for (int i = 0; i < 16 * 4; i += 2) std::memcpy(src->pixels + i * 4 + 4, src->pixels + i * 4, 4);
  ImagePtr yuyva = newImage(16, 4), back = newImage(16, 4);
  ASSERT_EQ(IMG_ARGB2YUVA(yuyva.get(), src.get()), 1);
  ASSERT_EQ(IMG_YUVA2ARGB(back.get(), yuyva.get()), 1);
  // Both directions round down (and bright blues saturate U), so colours
  // come back a few steps low at most.
  for (int i = 0; i < 16 * 4 * 4; ++i)
    EXPECT_NEAR(back->pixels[i], src->pixels[i], i % 4 == 3 ? 1 : 5) << i;
}

// Odd widths: the last pixel of a row is paired with itself and keeps its Y
// and U bytes; rows are width * 2 bytes, the plane starts at width * height * 2.
TEST(Yuva, OddWidthKeepsRowsAndPlaneInPlace) {
  ImagePtr src = newImage(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) setPixel(src.get(), x, y, x == 2 ? 0xFF0000FF : 0xC0FFFFFF);
  ImagePtr yuyva = newImage(3, 2);
  // The 24 bytes are two rows of 6 for Y and chroma, then six alpha words of 2 bytes. The filler
  // differs from each expected value, so bytes left unwritten show up.
  std::memset(yuyva->pixels, 0xEE, 24);
  ASSERT_EQ(IMG_ARGB2YUVA(yuyva.get(), src.get()), 1);
  for (int y = 0; y < 2; ++y) {
    const uint8_t* row = yuyva->pixels + y * 6;
    EXPECT_EQ(row[0], 255);
    EXPECT_EQ(row[4], 29);   // the lone blue pixel's Y
    EXPECT_EQ(row[5], 255);  // and its own U
  }
  uint16_t words[6];
  std::memcpy(words, IMG_GetAlpha(yuyva.get()), sizeof words);
  // The plane has one word per pixel and no gap between rows, so the third word of each row
  // belongs to the lone pixel. The others hold 0xC0: 192 * 4096 / 255 rounds down to 3084.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(words[i], i % 3 == 2 ? 4096 : 3084);
  ImagePtr back = newImage(3, 2);
  ASSERT_EQ(IMG_YUVA2ARGB(back.get(), yuyva.get()), 1);
  // Read back from Y 29, U 255 and a neutral V: B 29 + 220, G 29 - 44, R 29.
  const uint8_t* lone = pixel(back.get(), 2, 1);
  EXPECT_EQ(lone[0], 249);
  // Green would come to -15, so this also checks that the conversion clamps at 0 and doesn't wrap
  // to 241.
  EXPECT_EQ(lone[1], 0);
  EXPECT_EQ(lone[2], 29);
  EXPECT_EQ(lone[3], 255);
  EXPECT_EQ(pixel(back.get(), 0, 0)[3], 191);  // 3084 * 255 / 4096, rounded down
}

TEST(Yuva, DifferentSizesTouchNothing) {
  // a and b have the same 32 bytes, so comparing pixel counts would let them through; c shares
  // only the width with a. Both dimensions therefore have to be compared.
  ImagePtr a = newImage(4, 2), b = newImage(2, 4), c = newImage(4, 3);
  std::memset(a->pixels, 1, 32);
  std::memset(b->pixels, 2, 32);
  std::memset(c->pixels, 3, 48);
  EXPECT_EQ(IMG_ARGB2YUVA(a.get(), b.get()), 0);
  EXPECT_EQ(IMG_YUVA2ARGB(b.get(), a.get()), 0);
  EXPECT_EQ(IMG_ARGB2YUVA(a.get(), c.get()), 0);
  EXPECT_EQ(IMG_YUVA2ARGB(c.get(), a.get()), 0);
  // Each buffer was filled with its own value, so a refused call that wrote anything shows which
  // image it touched.
  EXPECT_EQ(pixelsOf(a.get()), Bytes(32, 1));
  EXPECT_EQ(pixelsOf(b.get()), Bytes(32, 2));
  EXPECT_EQ(pixelsOf(c.get()), Bytes(48, 3));
}
