/*
 * Checks four packed 4:2:2 matrix converters against an exact integer formula and, inside the RGB
 * gamut, against a floating-point conversion. A table gives the input byte order and direction of
 * each routine; the tests use those flags to build pictures and pick the expected formula, while
 * the output is read as YUYV for all four. One test sweeps the full input cube, and the others
 * cover fixed colours, refused sizes, line skips and in-place work. A picture converted in place
 * has to be filled anew before the next routine, since the call overwrites its source.
 */
#include "matrixconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Yuv {
  int y, cb, cr;
};

int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The single floor division that the two-stage arithmetic must equal.
int floorDiv16384(int64_t v) { return static_cast<int>(v >> 14); }

// The constant terms carry about half a unit, so the floor rounds to nearest. With cb = cr = 128
// the Y offsets leave 686592 - 678400 = 8192, which the shift drops, so grey keeps its y. For (81,
// 90, 240) the Y sum is 1025646, and 1025646 >> 14 = 62.
Yuv closed601to709(int y, int cb, int cr) {
  return {clamp255(floorDiv16384(16384LL * y - 1893 * cb - 3407 * cr + 21456 * 32)),
          clamp255(floorDiv16384(16689LL * cb + 1878 * cr - 16954 * 16)),
          clamp255(floorDiv16384(1230LL * cb + 16799 * cr - 12645 * 16))};
}
Yuv closed709to601(int y, int cb, int cr) {
  return {clamp255(floorDiv16384(16384LL * y + 1627 * cb + 3141 * cr - 75263 * 8)),
          clamp255(floorDiv16384(16218LL * cb - 1813 * cr + 32691 * 8)),
          clamp255(floorDiv16384(-1187LL * cb + 16112 * cr + 24369 * 8))};
}

// Studio-range Y'CbCr -> R'G'B' -> Y'CbCr of the other matrix, in doubles.
// Returns false when the colour lies outside the RGB gamut.
bool reference(bool to709, int y, int cb, int cr, double out[3]) {
  // Suffix 1 marks the matrix the input is coded in, suffix 2 the one it is coded to; green takes
  // the remaining weight, 1 - kr - kb.
  const double kr1 = to709 ? 0.299 : 0.2126, kb1 = to709 ? 0.114 : 0.0722;
  const double kr2 = to709 ? 0.2126 : 0.299, kb2 = to709 ? 0.0722 : 0.114;
  const double ey = (y - 16) / 219.0, pb = (cb - 128) / 224.0, pr = (cr - 128) / 224.0;
  const double r = ey + 2 * (1 - kr1) * pr;
  const double b = ey + 2 * (1 - kb1) * pb;
  const double g = (ey - kr1 * r - kb1 * b) / (1 - kr1 - kb1);
  // Leaves out[] unwritten on failure, so the caller must test the result before reading it.
  for (double c : {r, g, b})
    if (c < 0 || c > 1) return false;
  const double ey2 = kr2 * r + (1 - kr2 - kb2) * g + kb2 * b;
  out[0] = 16 + 219 * ey2;
  out[1] = 128 + 224 * (b - ey2) / (2 * (1 - kb2));
  out[2] = 128 + 224 * (r - ey2) / (2 * (1 - kr2));
  return true;
}

// uyvy describes the source order alone; to709 selects which closed form gives the expected
// values.
struct Routine {
  const char* name;
  opPlainFunc fn;
  bool uyvy;
  bool to709;
};
const Routine kRoutines[] = {
    {"opYUYV_YUYV_6x7", opYUYV_YUYV_6x7, false, true},
    {"opUYVY_YUYV_6x7", opUYVY_YUYV_6x7, true, true},
    {"opYUYV_YUYV_7x6", opYUYV_YUYV_7x6, false, false},
    {"opUYVY_YUYV_7x6", opUYVY_YUYV_7x6, true, false},
};

void putPair(uint8_t* p, bool uyvy, int y0, int cb, int y1, int cr) {
  if (uyvy) {
    p[0] = cb, p[1] = y0, p[2] = cr, p[3] = y1;
  } else {
    p[0] = y0, p[1] = cb, p[2] = y1, p[3] = cr;
  }
}

// Every (Y, Cb, Cr): a line per (Cb, Cr), 128 pairs holding Y 0..255.
TEST(MatrixConv, AllInputsEqualTheClosedFormAndStayNearTheReference) {
  constexpr uint32_t kWidth = 256, kHeight = 65536;
  std::vector<uint8_t> pic(size_t{kWidth} * 2 * kHeight);
  for (const Routine& r : kRoutines) {
    SCOPED_TRACE(r.name);
    for (uint32_t line = 0; line < kHeight; ++line)
      for (int i = 0; i < 128; ++i)
        putPair(&pic[(size_t{line} * 128 + i) * 4], r.uyvy, 2 * i, line >> 8, 2 * i + 1,
                line & 255);
    ASSERT_EQ(0, r.fn(pic.data(), pic.data(), kWidth, kHeight, 0, 0));
    // Counted instead of expected one by one: 16777216 pixels are compared per routine, and a
    // broken one would flood the log.
    int mismatches = 0, farFromReference = 0;
    for (uint32_t line = 0; line < kHeight; ++line) {
      const int cb = line >> 8, cr = line & 255;
      for (int y = 0; y < 256; ++y) {
        const Yuv e = r.to709 ? closed601to709(y, cb, cr) : closed709to601(y, cb, cr);
        const uint8_t* p = &pic[(size_t{line} * 128 + y / 2) * 4];
        // Both pixels of a pair share p[1] and p[3], which works because the expected chroma does
        // not depend on y. Y sits at byte 0 for an even y and byte 2 for an odd one.
        if (p[(y & 1) * 2] != e.y || p[1] != e.cb || p[3] != e.cr) ++mismatches;
        double ref[3];
        if (reference(r.to709, y, cb, cr, ref)) {
          const int got[3] = {p[(y & 1) * 2], p[1], p[3]};
          for (int c = 0; c < 3; ++c)
            if (std::fabs(got[c] - ref[c]) > 1.0) ++farFromReference;
        }
      }
    }
    EXPECT_EQ(0, mismatches);
    EXPECT_EQ(0, farFromReference);
  }
}

TEST(MatrixConv, PrintedTriplesGreyAndClamping) {
  struct Case {
    opPlainFunc fn;
    Yuv in, out;
  };
  // The last two rows reach the clamps: for (0, 0, 0) Y is 686592 >> 14 = 41 while both chroma
  // sums are negative and become 0; for (0, 255, 255) Y falls below 0 and both chroma values
  // exceed 255.
  const Case cases[] = {
      {opYUYV_YUYV_6x7, {81, 90, 240}, {62, 102, 240}},
      {opYUYV_YUYV_7x6, {81, 90, 240}, {99, 78, 241}},
      {opYUYV_YUYV_7x6, {62, 102, 240}, {81, 90, 240}},
      {opYUYV_YUYV_6x7, {0, 255, 255}, {0, 255, 255}},
      {opYUYV_YUYV_6x7, {0, 0, 0}, {41, 0, 0}},
  };
  for (const Case& c : cases) {
    // One pair with the same Y twice, the smallest picture that is accepted, so both luma
    // positions must give the same result.
    uint8_t p[4] = {uint8_t(c.in.y), uint8_t(c.in.cb), uint8_t(c.in.y), uint8_t(c.in.cr)};
    ASSERT_EQ(0, c.fn(p, p, 2, 1, 0, 0));
    EXPECT_EQ(c.out.y, p[0]);
    EXPECT_EQ(c.out.y, p[2]);
    EXPECT_EQ(c.out.cb, p[1]);
    EXPECT_EQ(c.out.cr, p[3]);
  }
  // Cb' of (0, 255, 255) under 6x7 comes from the closed form as well.
  EXPECT_EQ(closed601to709(0, 255, 255).cb, 255);
  for (const Routine& r : kRoutines) {
    uint8_t p[512];
    // A grey ramp of 128 pairs; y and y | 1 address the same pair, which is simply written twice.
    // For y = 5 the pair starts at byte 8 and its second Y is byte 10, the p[2 * y] read below.
    for (int y = 0; y < 256; ++y) putPair(&p[2 * (y & ~1)], r.uyvy, y & ~1, 128, y | 1, 128);
    ASSERT_EQ(0, r.fn(p, p, 256, 1, 0, 0));
    for (int y = 0; y < 256; ++y) {
      EXPECT_EQ(y, p[2 * y]) << r.name;
      EXPECT_EQ(128, p[2 * y + 1]) << r.name;
    }
  }
}

TEST(MatrixConv, RefusedSizesWriteNothing) {
  struct Size {
    uint32_t w, h;
  };
  for (const Routine& r : kRoutines) {
    // Zero width, odd widths and zero height; the 0xEE fill shows whether a refused call touched
    // the destination.
    for (Size s : {Size{0, 4}, Size{1, 4}, Size{3, 4}, Size{7, 4}, Size{8, 0}}) {
      std::vector<uint8_t> src(256, 0x40), dst(256, 0xEE);
      EXPECT_EQ(-1, r.fn(src.data(), dst.data(), s.w, s.h, 0, 0)) << r.name << " " << s.w;
      EXPECT_EQ(std::vector<uint8_t>(256, 0xEE), dst);
    }
  }
}

// Widths that take the two-pair step, the single pair or both, with skips:
// each line's pairs converted and the gap between lines untouched.
TEST(MatrixConv, WidthsSkipsAndBottomUpPictures) {
  std::mt19937 rng(7);
  for (const Routine& r : kRoutines) {
    for (uint32_t width : {2u, 4u, 6u, 10u, 18u, 34u}) {
      for (int32_t gap : {0, 6, 12}) {
        for (bool bottomUp : {false, true}) {
          constexpr uint32_t kLines = 5;
          const int32_t pitch = static_cast<int32_t>(width * 2) + gap;
          std::vector<uint8_t> src(pitch * kLines), dst(pitch * kLines, 0xEE);
          for (auto& b : src) b = static_cast<uint8_t>(rng());
          // A skip is added after a line's pixel bytes, so going up must undo those bytes as well
          // as one pitch. Width 6 with gap 6 has pitch 18 and skip -30: the last line starts at
          // 72, ends at 84, and 84 - 30 = 54 is the line above.
          const int32_t skip = bottomUp ? -(pitch + static_cast<int32_t>(width * 2)) : gap;
          const size_t first = bottomUp ? size_t(pitch) * (kLines - 1) : 0;
          ASSERT_EQ(0, r.fn(src.data() + first, dst.data() + first, width, kLines, skip, skip));
          for (uint32_t line = 0; line < kLines; ++line) {
            for (uint32_t x = 0; x < width; x += 2) {
              const uint8_t* s = &src[line * pitch + x * 2];
              const int y0 = r.uyvy ? s[1] : s[0], cb = r.uyvy ? s[0] : s[1];
              const int y1 = r.uyvy ? s[3] : s[2], cr = r.uyvy ? s[2] : s[3];
              const auto f = r.to709 ? closed601to709 : closed709to601;
              const Yuv a = f(y0, cb, cr), b = f(y1, cb, cr);
              const uint8_t* d = &dst[line * pitch + x * 2];
              ASSERT_EQ(a.y, d[0]) << r.name << " w" << width << " line " << line << " x" << x;
              ASSERT_EQ(a.cb, d[1]);
              ASSERT_EQ(b.y, d[2]);
              ASSERT_EQ(a.cr, d[3]);
            }
            for (int32_t g = 0; g < gap; ++g) ASSERT_EQ(0xEE, dst[line * pitch + width * 2 + g]);
          }
        }
      }
    }
  }
}

// In place, a UYVY picture becomes the YUYV picture that the YUYV routine
// makes of the same samples.
TEST(MatrixConv, UyvyInPlaceBecomesYuyv) {
  std::mt19937 rng(3);
  std::vector<uint8_t> uyvy(14 * 2 * 3);
  for (auto& b : uyvy) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> yuyv(uyvy.size());
  // Swapping the bytes of each 16-bit unit turns UYVY into YUYV, so both routines see identical
  // samples.
  for (size_t i = 0; i < uyvy.size(); i += 2) yuyv[i] = uyvy[i + 1], yuyv[i + 1] = uyvy[i];
  std::vector<uint8_t> a = uyvy, b = yuyv;
  ASSERT_EQ(0, opUYVY_YUYV_6x7(a.data(), a.data(), 14, 3, 0, 0));
  ASSERT_EQ(0, opYUYV_YUYV_6x7(b.data(), b.data(), 14, 3, 0, 0));
  EXPECT_EQ(a, b);
  a = uyvy, b = yuyv;
  ASSERT_EQ(0, opUYVY_YUYV_7x6(a.data(), a.data(), 14, 3, 0, 0));
  ASSERT_EQ(0, opYUYV_YUYV_7x6(b.data(), b.data(), 14, 3, 0, 0));
  EXPECT_EQ(a, b);
}

}  // namespace
