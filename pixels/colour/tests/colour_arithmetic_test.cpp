// The plain members against the fixed-point arithmetic written out here
// again (its own copy of the factors), over every 8-bit input triple, and
// against the double-precision BT.601/BT.709 equations within one step: from
// 3- and 4-byte RGB to 4:4:4 and 4:2:2 YUV, and from every YUV source to 3-
// and 4-byte RGB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "colour_alpha.h"
#include "members.h"

namespace {

using namespace colour_test;

// Every input triple in release builds; under the sanitizers every 13th row
// of 256, which keeps the run short and still meets every residue.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRowStride = 13;
#else
constexpr int kRowStride = 1;
#endif

int clamp255(int v) { return std::clamp(v, 0, 255); }
double clamp255(double v) { return std::clamp(v, 0.0, 255.0); }

struct Matrix {
  double kr, kb;
  // True when RGB spans 0 to 255 and Y spans 16 to 235, so the equations rescale luma by 219/255
  // or back. When false, Y keeps the scale of the RGB values and only chroma is rescaled.
  bool fullRange;
};
// Forward factors from B, G, R; inverse factors and offsets; as printed.
struct Closed {
  Matrix m;
  int y[3], u[3], v[3], yRound;
  int f, bU, gU, gV, rV, oB, oG, oR, yShift, sumShift;
};
// Indexed by the integer value of CoefSet, so the rows must keep the order of that enum. The
// chroma factors of a row add up to 0 or -1, which keeps greys at U = V = 128: in the second row
// the V factors add up to -1, and grey 255 gives (-255 >> 9) + 8224 = 8223, which is still 128
// after the shift by 6.
const Closed kClosed[] = {
    {{0.299, 0.114, false},
     {3736, 19235, 9798},
     {16758, -11103, -5655},
     {-2725, -14033, 16758},
     32,
     16384,
     28384,
     -5512,
     -11439,
     22458,
     -14160,
     8508,
     -11197,
     8,
     6},
    {{0.299, 0.114, true},
     {3208, 16519, 8414},
     {14392, -9535, -4857},
     {-2341, -12052, 14392},
     1056,
     19077,
     16525,
     -3209,
     -6660,
     13075,
     -8843,
     4354,
     -7117,
     9,
     5},
    {{0.2126, 0.0722, false},
     {2366, 23436, 6966},
     {16758, -12918, -3840},
     {-1537, -15221, 16758},
     32,
     16384,
     29724,
     -3001,
     -7499,
     25226,
     -14830,
     5282,
     -12581,
     8,
     6},
    {{0.2126, 0.0722, true},
     {2032, 20127, 5983},
     {14392, -11094, -3298},
     {-1320, -13073, 14392},
     1056,
     19077,
     17305,
     -1747,
     -4366,
     14686,
     -9233,
     2476,
     -7923,
     9,
     5},
};
const Closed& closed(CoefSet s) { return kClosed[static_cast<int>(s)]; }

int sumOf(const int* k, int b, int g, int r) { return k[0] * b + k[1] * g + k[2] * r; }
// The first shift leaves six fraction bits. yRound adds half a step, and also the offset of 16 in
// the full-range sets: 1056 is 16 * 64 + 32. White in the first set gives 32769 * 255 >> 9 =
// 16320, then 16352 >> 6 = 255; in the second set it gives (14015 + 1056) >> 6 = 235.
int lumaOf(const Closed& c, int b, int g, int r) {
  return clamp255(((sumOf(c.y, b, g, r) >> 9) + c.yRound) >> 6);
}
// 8224 is 128 * 64 + 32: the chroma centre plus half a step, in units of the six fraction bits
// that the first shift leaves.
int chroma444(const int* k, int b, int g, int r) {
  return clamp255(((sumOf(k, b, g, r) >> 9) + 8224) >> 6);
}
// Takes sums over two pixels, so one more bit is shifted out to average them and the bias doubles
// to 128 * 128 + 64. Halving the sums beforehand would lose the low bit of an odd sum.
int chroma422(const int* k, int b2, int g2, int r2) {
  return clamp255(((sumOf(k, b2, g2, r2) >> 9) + 16448) >> 7);
}

struct Bgr {
  int b, g, r;
};
// Addition binds tighter than the shift, so sumShift applies to the whole sum. The offsets remove
// the chroma centre and leave the rounding term: in the first set U = 128 gives 28384 * 128 >> 8 =
// 14192, and 14192 - 14160 = 32. Y = 100 with neutral chroma is therefore (6400 + 32) >> 6 = 100.
// Green adds both products before its single shift, because shifting them separately could round
// down twice.
Bgr inverseOf(const Closed& c, int y, int u, int v) {
  const int yp = (y * c.f) >> c.yShift;
  return {clamp255((yp + ((c.bU * u) >> 8) + c.oB) >> c.sumShift),
          clamp255((yp + ((c.gU * u + c.gV * v) >> 8) + c.oG) >> c.sumShift),
          clamp255((yp + ((c.rV * v) >> 8) + c.oR) >> c.sumShift)};
}

// Writes Y, U, V in that order, clamped but not rounded. Dividing by 2 * (1 - kb) or 2 * (1 - kr)
// brings each colour difference to half the input range on either side of zero, and cs then scales
// that range to 224 steps.
void forwardReference(const Matrix& m, int b, int g, int r, double out[3]) {
  const double y = m.kr * r + (1 - m.kr - m.kb) * g + m.kb * b;
  const double u = (b - y) / (2 * (1 - m.kb)), v = (r - y) / (2 * (1 - m.kr));
  const double cs = m.fullRange ? 224.0 / 255 : 224.0 / 219;
  out[0] = clamp255(m.fullRange ? 16 + y * 219 / 255 : y);
  out[1] = clamp255(128 + u * cs);
  out[2] = clamp255(128 + v * cs);
}

// Solves the forward equations and writes B, G, R in that order. Green has no difference signal of
// its own, so it is what remains of Y once the blue and red shares are taken out, hence the
// division by kg. Many YUV triples fall outside the RGB range, so both this and the closed form
// clamp before they are compared.
void inverseReference(const Matrix& m, int y, int u, int v, double out[3]) {
  const double kg = 1 - m.kr - m.kb;
  const double ys = m.fullRange ? (y - 16) * 255.0 / 219 : y;
  const double cs = m.fullRange ? 255.0 / 224 : 219.0 / 224;
  const double pb = (u - 128) * cs, pr = (v - 128) * cs;
  out[0] = clamp255(ys + 2 * (1 - m.kb) * pb);
  out[1] = clamp255(ys - 2 * m.kb * (1 - m.kb) / kg * pb - 2 * m.kr * (1 - m.kr) / kg * pr);
  out[2] = clamp255(ys + 2 * (1 - m.kr) * pr);
}

// Byte positions of B, G, R, A in the 4-byte layouts, written out here.
struct Positions {
  int b, g, r, a;
};
Positions positionsOf(RgbLayout l) {
  switch (l) {
    case RgbLayout::BGRA:
      return {0, 1, 2, 3};
    case RgbLayout::RGBA:
      return {2, 1, 0, 3};
    case RgbLayout::ARGB:
      return {3, 2, 1, 0};
    default:
      return {1, 2, 3, 0};  // ABGR
  }
}

class Exhaustive : public testing::TestWithParam<CoefSet> {};

TEST_P(Exhaustive, ForwardMembersEqualTheClosedFormAndStayNearTheEquations) {
  const CoefSet set = GetParam();
  const Closed& c = closed(set);
  uint8_t bgr[768], rgb[768], vuya[2][1024], ayuv[2][1024], yuyv[2][512];
  // 4-byte sources: in each set two layouts to VUYA and the other two to
  // AYUV, one of each pair with alpha first.
  const int turn = static_cast<int>(set);
  const RgbLayout toVuya[2] = {kRgba[turn % 2], kRgba[2 + turn % 2]};
  const RgbLayout toAyuv[2] = {kRgba[1 - turn % 2], kRgba[3 - turn % 2]};
  uint8_t rgba[4][1024], fromRgba[4][1024];
  int mismatches = 0, far = 0;
  double worst = 0;
  // The row number holds red in its high byte and green in its low byte, and the 256 pixels of a
  // row run through blue. With a stride of 1 that makes 65536 * 256 triples.
  for (int row = 0; row < 65536; row += kRowStride) {
    const int r = row >> 8, g = row & 255;
    for (int b = 0; b < 256; ++b) {
      bgr[3 * b] = rgb[3 * b + 2] = uint8_t(b);
      bgr[3 * b + 1] = rgb[3 * b + 1] = uint8_t(g);
      bgr[3 * b + 2] = rgb[3 * b] = uint8_t(r);
    }
    for (int o = 0; o < 2; ++o) {
      const RgbLayout src = kRgb24[o];
      const uint8_t* in = o == 0 ? bgr : rgb;
      // The alpha argument changes from row to row, so a member that wrote a fixed value would be
      // counted as a mismatch.
      rgb24Row(plainTable(), src, YuvLayout::VUYA, set, in, vuya[o], 256, uint8_t(row));
      rgb24Row(plainTable(), src, YuvLayout::AYUV, set, in, ayuv[o], 256, uint8_t(row));
      rgb24Row(plainTable(), src, YuvLayout::YUYV, set, in, yuyv[o], 256);
    }
    // Results 0 and 1 are VUYA, 2 and 3 are AYUV. The checks below depend on this order when they
    // read fromRgba[o] and fromRgba[2 + o].
    const RgbLayout layouts[4] = {toVuya[0], toVuya[1], toAyuv[0], toAyuv[1]};
    for (int l = 0; l < 4; ++l) {
      const Positions at = positionsOf(layouts[l]);
      for (int b = 0; b < 256; ++b) {
        uint8_t* p = &rgba[l][4 * b];
        // b ^ r differs between neighbouring pixels, so an alpha taken from the wrong pixel shows
        // up.
        p[at.b] = uint8_t(b), p[at.g] = uint8_t(g), p[at.r] = uint8_t(r), p[at.a] = uint8_t(b ^ r);
      }
      rgbaRow(plainTable(), layouts[l], Matte::None, l < 2 ? YuvLayout::VUYA : YuvLayout::AYUV, set,
              rgba[l], fromRgba[l], nullptr, 256);
    }
    for (int b = 0; b < 256; ++b) {
      const int y = lumaOf(c, b, g, r), u = chroma444(c.u, b, g, r), v = chroma444(c.v, b, g, r);
      const uint8_t a = uint8_t(row);
      for (int o = 0; o < 2; ++o) {
        const uint8_t* p = &vuya[o][4 * b];
        const uint8_t* q = &ayuv[o][4 * b];
        if (p[0] != v || p[1] != u || p[2] != y || p[3] != a) ++mismatches;
        if (q[0] != a || q[1] != y || q[2] != u || q[3] != v) ++mismatches;
        if (yuyv[o][2 * b] != y) ++mismatches;  // Y of pixel b, either side of its pair
        const uint8_t* v4 = &fromRgba[o][4 * b];
        const uint8_t* a4 = &fromRgba[2 + o][4 * b];
        const uint8_t alpha = uint8_t(b ^ r);
        if (v4[0] != v || v4[1] != u || v4[2] != y || v4[3] != alpha) ++mismatches;
        if (a4[0] != alpha || a4[1] != y || a4[2] != u || a4[3] != v) ++mismatches;
        if ((b & 1) == 0) {
          const uint8_t* pair = &yuyv[o][2 * b];
          // Green and red are constant along the row, so their sums over a pair are simply
          // doubled, while the blues b and b + 1 add up to 2 * b + 1: the pair at b = 10 sums to
          // 21.
          if (pair[0] != y || pair[1] != chroma422(c.u, 2 * b + 1, 2 * g, 2 * r) ||
              pair[3] != chroma422(c.v, 2 * b + 1, 2 * g, 2 * r))
            ++mismatches;
        }
      }
      double ref[3];
      // The equations are compared with the closed form, not with the buffers; the mismatch count
      // ties the 4:4:4 output to that form. Counting instead of asserting here gives one total and
      // the largest distance at the end.
      forwardReference(c.m, b, g, r, ref);
      const int got[3] = {y, u, v};
      for (int i = 0; i < 3; ++i) {
        worst = std::max(worst, std::fabs(got[i] - ref[i]));
        if (std::fabs(got[i] - ref[i]) > 1.0) ++far;
      }
    }
  }
  EXPECT_EQ(0, mismatches);
  EXPECT_EQ(0, far) << "largest distance " << worst;
}

TEST_P(Exhaustive, InverseMembersEqualTheClosedFormAndStayNearTheEquations) {
  const CoefSet set = GetParam();
  const Closed& c = closed(set);
  uint8_t yuyv[512], plane[512], vuya[1024], ayuv[1024], out[4][1024], out3[3][768];
  for (int i = 0; i < 256; ++i) {
    // 255 * 257 = 65535, so 256 evenly spaced words reach both ends of the 16-bit range.
    const uint16_t w = uint16_t(i * 257);  // words across the whole range
    plane[2 * i] = uint8_t(w), plane[2 * i + 1] = uint8_t(w >> 8);
  }
  // Each source with another destination layout in each set; the layout
  // twins are compared with each other elsewhere.
  RgbLayout dst[4];
  for (int s = 0; s < 4; ++s) dst[s] = kRgba[(s + static_cast<int>(set)) % 4];
  RgbLayout dst3[3];
  for (int s = 0; s < 3; ++s) dst3[s] = kRgb24[(s + static_cast<int>(set)) % 2];
  int mismatches = 0, far = 0;
  double worst = 0;
  for (int row = 0; row < 65536; row += kRowStride) {
    const int u = row >> 8, v = row & 255;
    for (int y = 0; y < 256; ++y) {
      // An even y writes the whole four-byte group of pixels y and y + 1, which share U and V. The
      // last group, at y = 254, fills bytes 508 to 511.
      if ((y & 1) == 0) {
        yuyv[2 * y] = uint8_t(y), yuyv[2 * y + 1] = uint8_t(u);
        yuyv[2 * y + 2] = uint8_t(y + 1), yuyv[2 * y + 3] = uint8_t(v);
      }
      const uint8_t a = uint8_t(y ^ row);
      uint8_t* p = &vuya[4 * y];
      p[0] = uint8_t(v), p[1] = uint8_t(u), p[2] = uint8_t(y), p[3] = a;
      uint8_t* q = &ayuv[4 * y];
      q[0] = a, q[1] = uint8_t(y), q[2] = uint8_t(u), q[3] = uint8_t(v);
    }
    const uint8_t fill = uint8_t(row * 7);
    yuvRgbaRow(plainTable(), YuvLayout::YUYV, dst[0], set, yuyv, nullptr, out[0], 256, fill);
    yuvRgbaRow(plainTable(), YuvLayout::YUYVA, dst[1], set, yuyv, plane, out[1], 256);
    yuvRgbaRow(plainTable(), YuvLayout::VUYA, dst[2], set, vuya, nullptr, out[2], 256);
    yuvRgbaRow(plainTable(), YuvLayout::AYUV, dst[3], set, ayuv, nullptr, out[3], 256);
    // The choice of buffer depends on the order of kRgb24Sources: the 4:2:2 source first, then
    // VUYA, then AYUV.
    for (int s = 0; s < 3; ++s)
      yuvRgb24Row(plainTable(), kRgb24Sources[s], dst3[s], set,
                  s == 0 ? yuyv : (s == 1 ? vuya : ayuv), out3[s], 256);
    for (int y = 0; y < 256; ++y) {
      const Bgr e = inverseOf(c, y, u, v);
      const int word = plane[2 * y] | plane[2 * y + 1] << 8;
      // One expected alpha for each of the four calls above, in their order. For the plane, 4095 *
      // 4080 >> 16 is 254 and 4096 gives exactly 255; the minimum caps larger words.
      const int alpha[4] = {fill, std::min(255, (word * 4080) >> 16), uint8_t(y ^ row),
                            uint8_t(y ^ row)};
      for (int s = 0; s < 4; ++s) {
        const Positions at = positionsOf(dst[s]);
        const uint8_t* px = &out[s][4 * y];
        if (px[at.b] != e.b || px[at.g] != e.g || px[at.r] != e.r || px[at.a] != alpha[s])
          ++mismatches;
      }
      for (int s = 0; s < 3; ++s) {
        const uint8_t* px = &out3[s][3 * y];
        // Blue and red swap ends between the two 3-byte layouts, while green stays in the middle.
        const bool bgr = dst3[s] == RgbLayout::BGR24;
        if (px[bgr ? 0 : 2] != e.b || px[1] != e.g || px[bgr ? 2 : 0] != e.r) ++mismatches;
      }
      double ref[3];
      inverseReference(c.m, y, u, v, ref);
      const int got[3] = {e.b, e.g, e.r};
      for (int i = 0; i < 3; ++i) {
        worst = std::max(worst, std::fabs(got[i] - ref[i]));
        if (std::fabs(got[i] - ref[i]) > 1.0) ++far;
      }
    }
  }
  EXPECT_EQ(0, mismatches);
  EXPECT_EQ(0, far) << "largest distance " << worst;
}

INSTANTIATE_TEST_SUITE_P(Sets, Exhaustive, testing::ValuesIn(kSets),
                         [](const testing::TestParamInfo<CoefSet>& i) {
                           return std::string("set") + setName(i.param);
                         });

}  // namespace
