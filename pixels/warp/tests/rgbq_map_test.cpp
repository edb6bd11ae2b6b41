// RGBQ mappings through the export: copies, flat pictures in every family,
// seams of accumulating calls and hostile pictures.
#include <gtest/gtest.h>

#include <vector>

#include "map_rectangle.h"
#include "test_pictures.h"

namespace warp {
namespace {

using warp_test::Picture;

constexpr uint32_t kFull = 0x20, kAccumulate = 0x10;
// Horizontal and vertical family f in both fields of the flags.
constexpr uint32_t family(int h, int v) { return uint32_t(h) << 8 | uint32_t(v) << 11; }

Picture noisy(int32_t w, int32_t h, uint32_t seed) {
  Picture p(w, h, MAP_FORMAT_RGBQ);
  p.noise(seed, 0, 255);
  // Overwrites each colour byte with a pattern modulo 256 in which one byte along adds 217 and one
  // row down adds 147. A copy shifted by a byte, a pixel or a row therefore cannot match.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < 4 * w; ++x) p.row(y)[x] = uint8_t((x * 7 + y * 13 + seed) * 31);
  return p;
}

TEST(RgbqMap, WholePixelMapCopiesInEveryFamily) {
  const Picture src = noisy(37, 21, 3);
  for (int f = 0; f <= 6; ++f)
    for (bool dst_alpha : {false, true}) {
      Picture dst(37, 21, MAP_FORMAT_RGBQ, dst_alpha);
      // Both rectangles are the same whole-pixel size, so no sample falls between pixels and the
      // bytes must match exactly, whatever the filter.
      ASSERT_EQ(0, map_rectangle_status(&dst.img, 0, 0, 37, 21, &src.img, 0, 0, 37, 21,
                                        family(f, f) | kFull, 0, 1))
          << f;
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 4 * 37; ++x)
          ASSERT_EQ(src.bytes[y * src.img.pitch + x], dst.row(y)[x]) << f << " " << x << " " << y;
    }
}

// Four different values, two of them close to the ends of the byte range, so swapped channels or a
// small overshoot would show.
constexpr int kFlat[4] = {17, 140, 250, 3};

TEST(RgbqMap, FlatStaysFlat) {
  Picture src(50, 30, MAP_FORMAT_RGBQ);
  for (size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = uint8_t(kFlat[i % 4]);
  // Horizontal family 7 draws only edge spans when enlarging; it is seen
  // vertically here.
  for (auto [fh, fv] : {std::pair{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {5, 7}})
    for (auto [dw, dh] : {std::pair{23, 11}, {97, 71}, {50, 30}}) {
      // The sizes shrink, enlarge and keep the 50 by 30 source. A constant picture survives
      // exactly when the weights of each output pixel add up to one and rounding adds no error.
      Picture dst(dw, dh, MAP_FORMAT_RGBQ);
      ASSERT_EQ(0, map_rectangle_status(&dst.img, 0, 0, float(dw), float(dh), &src.img, 0, 0, 50,
                                        30, family(fh, fv) | kFull, 0, 1));
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < 4 * dw; ++x)
          ASSERT_EQ(kFlat[x % 4], dst.row(y)[x]) << fh << " " << fv << " " << x;
    }
}

// Two accumulating calls meeting at x = 37.3 over black give the bytes of
// one call, within one.
TEST(RgbqMap, AccumulateSeam) {
  const Picture src = noisy(64, 16, 9);
  for (int f : {0, 1, 5}) {
    Picture one(80, 20, MAP_FORMAT_RGBQ), two(80, 20, MAP_FORMAT_RGBQ);
    const uint32_t flags = family(f, f) | kFull | kAccumulate;
    // The source is cut at the matching place, 64 · 35.8 / 75, about 30.55, so both parts keep the
    // scale of the single call. Column 37 is then covered 0.3 by the left call and 0.7 by the
    // right one.
    const float seam = 37.3f, sseam = 64.0f * (seam - 1.5f) / 75.0f;
    ASSERT_EQ(
        0, map_rectangle_status(&one.img, 1.5f, 0, 76.5f, 20, &src.img, 0, 0, 64, 16, flags, 0, 1));
    ASSERT_EQ(0, map_rectangle_status(&two.img, 1.5f, 0, seam, 20, &src.img, 0, 0, sseam, 16, flags,
                                      0, 1));
    ASSERT_EQ(0, map_rectangle_status(&two.img, seam, 0, 76.5f, 20, &src.img, sseam, 0, 64, 16,
                                      flags, 0, 1));
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 4 * 80; ++x)
        ASSERT_NEAR(one.row(y)[x], two.row(y)[x], 1) << f << " " << x / 4 << " " << y;
  }
}

TEST(RgbqMap, HostilePicturesKeepGuards) {
  const Picture src = noisy(16, 16, 1);
  struct Case {
    int32_t dw, dh, pitch;
    float dx0, dx1;
    int32_t want;
  };
  // Two pictures without area, one with three spare bytes after each 32-byte row, and two
  // rectangles far to the right and left of the picture. Only the third has anything to draw.
  const Case cases[] = {
      {0, 8, 64, 0, 8, int32_t(map_result::nothing_to_draw)},
      {8, 0, 64, 0, 8, int32_t(map_result::nothing_to_draw)},
      {8, 8, 35, 0, 8, int32_t(map_result::drawn)},  // a stride not a multiple of 4
      {8, 8, 64, 1e6f, 2e6f, int32_t(map_result::nothing_to_draw)},
      {8, 8, 64, -2e6f, -1e6f, int32_t(map_result::nothing_to_draw)},
  };
  for (const Case& c : cases) {
    // Room for eight rows whatever the height, with 64 guard bytes before and after.
    std::vector<uint8_t> buf(64 + size_t(c.pitch) * 8 + 64, 0xA5);
    map_image d{};
    d.width = c.dw;
    d.height = c.dh;
    d.format = MAP_FORMAT_RGBQ;
    d.pitch = c.pitch;
    d.pixels = buf.data() + 64;
    EXPECT_EQ(c.want, map_rectangle_status(&d, c.dx0, 0, c.dx1, 8, &src.img, 0, 0, 16, 16,
                                           family(5, 5) | kFull, 0, 1));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(0xA5, buf[i]);
    // Guards in a row start after its pixels. At width 0 that is the whole row, so a single
    // written byte fails.
    for (int y = 0; y < 8; ++y)
      for (int x = 4 * std::max(c.dw, 0); x < c.pitch; ++x)
        ASSERT_EQ(0xA5, buf[64 + y * c.pitch + x]);
    for (size_t i = 64 + size_t(c.pitch) * 8; i < buf.size(); ++i) ASSERT_EQ(0xA5, buf[i]);
  }
  // A source rectangle far outside the source: beyond 16.16, refused.
  Picture dst(8, 8, MAP_FORMAT_RGBQ);
  // Sixteen integer bits reach 65535 at most, and the rectangle starts at 100000. Its size is
  // ordinary, 16 onto 8 pixels, so the position alone causes the refusal.
  EXPECT_EQ(int32_t(map_result::refused_range),
            map_rectangle_status(&dst.img, 0, 0, 8, 8, &src.img, 1e5f, 1e5f, 1e5f + 16, 1e5f + 16,
                                 family(5, 5) | kFull, 0, 1));
}

}  // namespace
}  // namespace warp
