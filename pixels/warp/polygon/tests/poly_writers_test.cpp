// The coverage and line writers: worked numbers, the clamps, and each
// case's over or tiling rule computed in double.
#include "polygon/poly_writers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "map_image.h"

namespace warp {
namespace {

// One destination and one intermediate line of n pixels, with a coverage value for each. dst and
// work point into the vectors, so a test may refill a vector only at its own size: growth would
// leave the pair on a freed buffer, and a copied lines would still point into the one it came
// from.
struct lines {
  std::vector<uint8_t> dst_px, work_px;
  std::vector<uint16_t> dst_a, work_a, cover;
  map_line_pair dst, work;
  explicit lines(int32_t n, int32_t bytes) {
    dst_px.assign(n * bytes, 0);
    work_px.assign(n * bytes, 0);
    dst_a.assign(n, 0);
    work_a.assign(n, 0);
    cover.assign(n, 0);
    dst = {dst_px.data(), dst_a.data()};
    work = {work_px.data(), work_a.data()};
  }
};

TEST(PolygonWriters, Case1WorkedNumbers) {
  lines l(2, 2);
  l.dst_px = {100, 50, 200, 150};
  l.work_px = {20, 250, 60, 90};
  map_coverage_writer* w = map_poly_cover_writer(MAP_FORMAT_YUY2, 1);
  l.cover = {4096, 4096};
  // The writer blends in place, so the first values are kept to start the next call from the same
  // line.
  auto d = l.dst_px;
  w(&l.dst, &l.work, l.cover.data(), 0, 2);
  EXPECT_EQ(l.dst_px, l.work_px);
  l.dst_px = d;
  l.cover = {0, 0};
  w(&l.dst, &l.work, l.cover.data(), 0, 2);
  EXPECT_EQ(l.dst_px, d);
  // The call with coverage 0 changed nothing, so this blend also starts from the first values.
  // 2048 of 4096 is one half: luma 60, chroma 150 and 120.
  l.cover = {2048, 2048};
  w(&l.dst, &l.work, l.cover.data(), 0, 2);
  EXPECT_EQ(l.dst_px[1], (250 + 50) / 2);
  EXPECT_EQ(l.dst_px[3], (90 + 150) / 2);
  EXPECT_EQ(l.dst_px[0], (100 + 20) / 2);
}

TEST(PolygonWriters, StraightAndTilingAlpha) {
  // Case 2 onto alpha 0 copies the texel and takes the coverage.
  lines l(2, 4);
  l.work_px = {10, 20, 30, 40, 50, 60, 70, 80};
  // The 99s would show up in the result if the old pixel had any weight; at alpha 0 it must have
  // none.
  l.dst_px.assign(8, 99);
  l.cover = {1000, 3000};
  map_poly_cover_writer(MAP_FORMAT_RGBQ, 2)(&l.dst, &l.work, l.cover.data(), 0, 2);
  EXPECT_EQ(l.dst_px, l.work_px);
  EXPECT_EQ(l.dst_a, (std::vector<uint16_t>{1000, 3000}));
  // Case 3 onto a transparent RGBQ pixel: only the texel's share, whatever
  // bytes the pixel held; onto alpha 2048 the plain blend.
  lines z(2, 4);
  z.work_px = {200, 100, 40, 255, 200, 100, 40, 255};
  z.dst_px = {90, 90, 90, 90, 90, 90, 90, 90};
  z.dst_a = {0, 2048};
  z.cover = {2048, 2048};
  map_poly_cover_writer(MAP_FORMAT_RGBQ, 3)(&z.dst, &z.work, z.cover.data(), 0, 2);
  // Pixel 0 is half the texel alone: 200 gives 100 and 255 gives 127, cut down from 127.5. Pixel 1
  // adds half of the old 90: 145, 95, 65 and 172.
  EXPECT_EQ(z.dst_px, (std::vector<uint8_t>{100, 50, 20, 127, 145, 95, 65, 172}));
  // Alpha grows as over does: 2048 + 2048 - 2048 × 2048 / 4096 = 3072 for pixel 1.
  EXPECT_EQ(z.dst_a, (std::vector<uint16_t>{2048, 3072}));
  // Case 4: two tiles of 1024 and 3072 leave 4096 and the weighted mean.
  for (uint8_t f : {MAP_FORMAT_RGBQ, MAP_FORMAT_YUY2}) {
    lines t(2, f == MAP_FORMAT_RGBQ ? 4 : 2);
    std::fill(t.work_px.begin(), t.work_px.end(), 200);
    t.cover = {1024, 1024};
    map_poly_cover_writer(f, 4)(&t.dst, &t.work, t.cover.data(), 0, 2);
    std::fill(t.work_px.begin(), t.work_px.end(), 40);
    t.cover = {3072, 3072};
    map_poly_cover_writer(f, 4)(&t.dst, &t.work, t.cover.data(), 0, 2);
    EXPECT_EQ(t.dst_a, (std::vector<uint16_t>{4096, 4096}));
    // The first tile lands on alpha 0 and leaves 200 at alpha 1024; the second is weighed against
    // it: 50 + 30 = 80 in every byte.
    for (uint8_t b : t.dst_px) EXPECT_EQ(b, (200 * 1024 + 40 * 3072) / 4096);
  }
  // Case 5 from black: Y = 16 + the coverage-weighted sum of (Ys - 16).
  lines p(2, 2);
  p.dst_px = {16, 128, 16, 128};
  p.work_px = {216, 128, 116, 128};
  p.cover = {1024, 1024};
  map_poly_cover_writer(MAP_FORMAT_YUY2, 5)(&p.dst, &p.work, p.cover.data(), 0, 2);
  p.work_px = {66, 128, 216, 128};
  p.cover = {3072, 3072};
  map_poly_cover_writer(MAP_FORMAT_YUY2, 5)(&p.dst, &p.work, p.cover.data(), 0, 2);
  // Each tile's share is cut to a whole number by itself, as the tiles are stored one after the
  // other: 16 + 50 + 37 = 103, where 50 × 3072 / 4096 is 37.5.
  EXPECT_EQ(p.dst_px[0], 16 + (200 * 1024 >> 12) + (50 * 3072 >> 12));
  EXPECT_EQ(p.dst_px[2], 16 + (100 * 1024 >> 12) + (200 * 3072 >> 12));
  EXPECT_EQ(p.dst_a, (std::vector<uint16_t>{4096, 4096}));
}

TEST(PolygonWriters, FillsTouchExactlyTheSpan) {
  lines l(8, 8);
  map_poly_alpha_fill(&l.dst, &l.work, 3, 6);
  EXPECT_EQ(l.dst_a, (std::vector<uint16_t>{0, 0, 0, 4096, 4096, 4096, 0, 0}));
  map_poly_fourth_fill(&l.dst, &l.work, 1, 2);
  // Eight bytes a pixel are four 16-bit samples, so the fourth sample of pixel 1 is index 1 × 4 +
  // 3 = 7. The end of a span is exclusive in both fills.
  const int16_t* s = reinterpret_cast<const int16_t*>(l.dst_px.data());
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(s[i], i == 7 ? 4096 : 0) << i;
}

TEST(PolygonWriters, StoredSamplesAreClamped) {
  // Tiling adds without bound; premultiplied over with a source above its
  // alpha passes the top: every result stays within the format.
  struct row {
    uint8_t format;
    int32_t which;
  } rows[] = {{MAP_FORMAT_YUY2, 5},  {MAP_FORMAT_YUY2, 7},  {MAP_FORMAT_YUY2, 9},
              {MAP_FORMAT_YUY2, 11}, {MAP_FORMAT_W210, 5},  {MAP_FORMAT_W210, 7},
              {MAP_FORMAT_W210, 9},  {MAP_FORMAT_W210, 11}, {MAP_FORMAT_RGBQ, 5},
              {MAP_FORMAT_RGBQ, 11}};
  for (const row& r : rows) {
    const bool w210 = r.format == MAP_FORMAT_W210;
    const int32_t bytes = r.format == MAP_FORMAT_YUY2 ? 2 : 4;
    lines l(2, bytes);
    const int32_t top = w210 ? 1023 : 255;
    auto set = [&](std::vector<uint8_t>& v, int32_t value) {
      if (w210) {
        uint16_t* p = reinterpret_cast<uint16_t*>(v.data());
        for (size_t i = 0; i < v.size() / 2; ++i) p[i] = static_cast<uint16_t>(value);
      } else {
        std::fill(v.begin(), v.end(), static_cast<uint8_t>(value));
      }
    };
    set(l.dst_px, top - 5);
    set(l.work_px, top);
    // A quarter alpha under a full-scale sample gives the source above its alpha. In case 7 a YUY2
    // luma of 250 keeps 234 × 3/4 = 175.5 above black and gains 239, about 430 in all, which must
    // be held at 255.
    l.work_a = {1024, 1024};
    // Only 535 is left below the 16-bit top: in case 5 the sum 65000 + 4096 would wrap to 3560 if
    // it were not held.
    l.dst_a = {65000, 65000};
    l.cover = {4096, 4096};
    map_poly_cover_writer(r.format, r.which)(&l.dst, &l.work, l.cover.data(), 0, 2);
    for (size_t i = 0; i < l.dst_px.size() / (w210 ? 2 : 1); ++i) {
      const int32_t v = w210 ? reinterpret_cast<uint16_t*>(l.dst_px.data())[i] : l.dst_px[i];
      EXPECT_EQ(v, top) << int(r.format) << " case " << r.which << " sample " << i;
    }
    if (r.which == 5 || r.which == 11) {
      EXPECT_EQ(l.dst_a[0], 65535) << r.which;
    }
  }
}

TEST(PolygonWriters, LineWritersUseOnlyTheSpansSamples) {
  // Span 1..4 of a YUY2 line: pixel 1 brings its luma alone, pixel 4 its
  // luma and the chroma of pair 4-5; pixel 5 and pair 0-1's chroma are
  // not the span's and must not be read or changed.
  for (int32_t which : {6, 7, 8, 9}) {
    lines l(6, 2);
    l.dst_px.assign(12, 100);
    l.dst_a.assign(6, 2048);
    l.work_px.assign(12, 200);
    l.work_a.assign(6, 4096);
    // The zeros differ from the 200 and 4096 around them, so a writer that reads outside its span
    // gives other results than one that keeps to it.
    l.work_px[1] = l.work_px[3] = 0;  // pair 0-1's chroma: unwritten
    l.work_px[10] = 0;                // pixel 5's luma: unwritten
    l.work_a[0] = l.work_a[5] = 0;    // and their alpha
    map_poly_line_writer(MAP_FORMAT_YUY2, which)(&l.dst, &l.work, 1, 5);
    EXPECT_EQ(l.dst_px[0], 100) << which;
    EXPECT_EQ(l.dst_px[1], 100) << which;
    EXPECT_EQ(l.dst_px[3], 100) << which;
    EXPECT_EQ(l.dst_px[10], 100) << which;
    EXPECT_NE(l.dst_px[2], 100) << which;
    EXPECT_NE(l.dst_px[8], 100) << which;
    EXPECT_NE(l.dst_px[9], 100) << which;
    // Alpha is checked for cases 8 and 9 alone: an opaque texel over 2048 gives 4096 inside the
    // span, and the pixels on either side keep 2048.
    if (which >= 8) {
      EXPECT_EQ(l.dst_a[0], 2048);
      EXPECT_EQ(l.dst_a[5], 2048);
      EXPECT_EQ(l.dst_a[1], 4096);
    }
  }
}

// Each case in double: over (premultiplied and straight) and tiling.
double reference(int32_t which, double s, double d, double c, double as, double a, double b) {
  // The source's opacity after coverage, used where the source brings its own alpha.
  const double k = as * c;
  switch (which) {
    case 1:
    case 3:
      // The two weights add up to 1, so the black level b cancels out; this is why the
      // premultiplied case 3 can share the formula with case 1.
      return d * (1 - c) + s * c;
    case 2:
      // The result is divided by the new alpha. With s 200, d 100 and both a and c at one half:
      // (25 + 100) / 0.75 = 166.7. The test on a also keeps 0/0 out when a and c are both 0.
      return a > 0 ? (d * a * (1 - c) + s * c) / (a * (1 - c) + c) : s;
    case 4:
      return a > 0 ? (s * c + d * a) / (a + c) : s;
    case 5:
    case 11:
      // Tiling does not fade what is there; it adds the texel's share above black. With d 66, s
      // 216, b 16 and c a quarter: 66 + 50 = 116.
      return d + (s - b) * c;
    case 6:
      return d * (1 - k) + s * k;
    case 7:
    case 9:
      // A premultiplied source already holds its alpha, so it is scaled by c alone while the
      // destination fades by k.
      return b + (d - b) * (1 - k) + (s - b) * c;
    case 8:
      return a > 0 ? (s * k + d * a * (1 - k)) / (k + a * (1 - k)) : s;
    case 10:
      return a > 0 ? (d * a + s * k) / (a + k) : s;
  }
  return d;
}

TEST(PolygonWriters, EveryCaseAgainstDouble) {
  std::mt19937 rng(104);
  struct fmt {
    uint8_t format;
    int32_t b, top;
  } fmts[] = {{MAP_FORMAT_YUY2, 16, 255}, {MAP_FORMAT_W210, 64, 1023}, {MAP_FORMAT_RGBQ, 0, 255}};
  for (const fmt& f : fmts)
    for (int32_t which = 1; which <= 11; ++which) {
      std::uniform_int_distribution<int32_t> sample(f.b, f.top), cov(0, 4096);
      for (int32_t iter = 0; iter < 200; ++iter) {
        const bool w210 = f.format == MAP_FORMAT_W210;
        lines l(2, f.format == MAP_FORMAT_YUY2 ? 2 : 4);
        // Every fourth round sets the destination alpha to 0, a branch of its own in the reference
        // that draws from 0 to 4096 would rarely reach.
        const int32_t c = cov(rng), as = cov(rng), a = iter % 4 ? cov(rng) : 0;
        // Premultiplied sources never exceed their alpha above black.
        int32_t s = sample(rng), d = sample(rng);
        // Scaling is done from the black level, not from 0: a luma of 216 at alpha 2048 becomes 16
        // + 200 / 2 = 116.
        if (which == 7 || which == 9 || which == 11) s = f.b + (s - f.b) * as / 4096;
        if (which == 3 || which == 5 || which == 9 || which == 11) d = f.b + (d - f.b) * a / 4096;
        if (w210) {
          reinterpret_cast<uint16_t*>(l.work_px.data())[0] = static_cast<uint16_t>(s);
          reinterpret_cast<uint16_t*>(l.dst_px.data())[0] = static_cast<uint16_t>(d);
        } else {
          l.work_px[0] = static_cast<uint8_t>(s);
          l.dst_px[0] = static_cast<uint8_t>(d);
        }
        l.work_a[0] = static_cast<uint16_t>(as);
        l.dst_a[0] = static_cast<uint16_t>(a);
        l.cover[0] = static_cast<uint16_t>(c);
        // Pixel 0 alone: the pair's other pixel is outside the range.
        map_poly_cover_writer(f.format, which)(&l.dst, &l.work, l.cover.data(), 0, 1);
        const int32_t got = w210 ? reinterpret_cast<uint16_t*>(l.dst_px.data())[0] : l.dst_px[0];
        // The RGBQ writers leave a pixel alone when its share rounds to nothing: alpha 60 times
        // coverage 60 is 3600, and 3600 >> 12 is 0. In case 8 onto alpha 0 the reference would
        // give s there, so d is expected instead.
        const bool gated =
            f.format == MAP_FORMAT_RGBQ && (((which == 6 || which == 8) && (as * c >> 12) <= 0) ||
                                            ((which == 7 || which == 9) && c == 0));
        double want = gated ? d : reference(which, s, d, c / 4096.0, as / 4096.0, a / 4096.0, f.b);
        want = std::min<double>(std::max(want, 0.0), f.top);
        // The cases allowed one step more are the four whose formula divides by an alpha.
        EXPECT_NEAR(got, want,
                    1.5 + (which == 8 || which == 2 || which == 4 || which == 10 ? 1 : 0))
            << int(f.format) << " case " << which << " s " << s << " d " << d << " c " << c
            << " as " << as << " a " << a;
        // Stops at the first wrong draw, as one broken case could otherwise report hundreds of
        // times.
        if (HasFailure()) return;
      }
    }
}

}  // namespace
}  // namespace warp
