// Block fetches, zero-block test, frame/field measures, decimation and
// local-mean removal on hand-made pictures, at every level.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mve_routines.h"

namespace {

using L = plat::CpuLevel;

// The CPU level is the test parameter. Each test body calls the routines only through `t`, so the
// same hand-computed expectations apply to every level.
class Measures : public ::testing::TestWithParam<L> {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before the table is filled. GoogleTest then leaves the test body
    // out, so the zeroed pointers in `t` are not called.
    if (GetParam() > plat::detectedCpuLevel()) GTEST_SKIP();
    mve_select_routines(GetParam(), &t);
  }
  mve_routines t{};
};

TEST_P(Measures, BlockFetches) {
  struct Case {
    uint8_t src, pred;
    int intra, diff;
  };
  // Intra output is the source minus 128 and diff output is source minus prediction. For 0 against
  // 255 that gives -128 and -255, so diff values need more than eight signed bits.
  for (const Case& k : {Case{128, 128, 0, 0}, Case{0, 255, -128, -255}, Case{255, 0, 127, 255}}) {
    std::vector<uint8_t> s(8 * 40, k.src), p(8 * 40, k.pred);
    alignas(16) int16_t out[64];
    t.fetch_intra_block(out, s.data() + 3, 40);
    for (int v : out) ASSERT_EQ(v, k.intra);
    t.fetch_diff_block(out, s.data() + 3, 40, p.data() + 3);
    for (int v : out) ASSERT_EQ(v, k.diff);
  }
  // Layout: row r, column c at 8r + c, rows a stride apart.
  std::vector<uint8_t> s(8 * 24);
  // Values reach 16 * 7 + 23 = 135 and fit a byte. The fetch starts at column 1, so entry 8 * 5 +
  // 3 comes from column 4: 80 + 4 - 128 = -44. A transposed block would hold 48 + 6 - 128 = -74
  // there.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 24; ++c) s[r * 24 + c] = uint8_t(16 * r + c);
  alignas(16) int16_t out[64];
  t.fetch_intra_block(out, s.data() + 1, 24);
  EXPECT_EQ(out[8 * 5 + 3], 16 * 5 + 4 - 128);
}

TEST_P(Measures, BlockExceeds) {
  alignas(16) int16_t b[64];
  for (int thr : {0, 5, 32767}) {
    // Magnitudes equal to the threshold, of either sign, must not count as exceeding it.
    for (int i = 0; i < 64; ++i) b[i] = int16_t((i & 1) ? thr : -thr);
    EXPECT_EQ(t.block_exceeds(b, thr), 0u) << thr;
    // No int16_t is larger than 32767, so thr + 1 could not be stored for the positive check
    // below.
    if (thr == 32767) continue;
    for (int pos : {0, 27, 31, 32, 63}) {
      int16_t keep = b[pos];
      b[pos] = int16_t(thr + 1);
      EXPECT_NE(t.block_exceeds(b, thr), 0u) << thr << " at " << pos;
      b[pos] = int16_t(-thr - 1);
      EXPECT_NE(t.block_exceeds(b, thr), 0u) << thr << " at " << pos;
      b[pos] = keep;
    }
  }
}

TEST_P(Measures, ParityMoments) {
  // Each parity covers four rows of eight samples, so the largest sum is 32 * 255 = 8160.
  std::vector<uint8_t> s(8 * 16, 255);
  mve_parity_moments m[2];
  t.block_parity_moments(m, s.data(), 16);
  for (const auto& r : m) {
    EXPECT_EQ(r.sum, 8160);
    EXPECT_EQ(r.zero, 0);
    EXPECT_EQ(r.sumsq, 32u * 255 * 255);
  }
  // Even rows become 0 and odd rows 1, which shows that m[0] takes the even rows and m[1] the odd
  // ones.
  for (int r = 0; r < 8; ++r) std::memset(s.data() + r * 16, r & 1, 16);
  t.block_parity_moments(m, s.data(), 16);
  EXPECT_EQ(m[0].sum, 0);
  EXPECT_EQ(m[0].sumsq, 0u);
  EXPECT_EQ(m[1].sum, 32);
  EXPECT_EQ(m[1].sumsq, 32u);
}

TEST_P(Measures, FieldDctDecision) {
  const int stride = 32;
  std::mt19937 rng(2);
  auto make = [&](auto value) {
    std::vector<uint8_t> p(16 * stride);
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) p[r * stride + c] = uint8_t(value(r, c));
    return p;
  };
  std::vector<uint8_t> zero(16 * stride, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> pic;
    int expect;
  };
  std::vector<uint8_t> noise = make([&](int, int) { return int(rng() % 256); });
  std::vector<uint8_t> top = make([&](int, int) { return int(rng() % 256); });
  std::vector<uint8_t> inverse = top;
  // Each odd row is the complement of the even row above it, so the two fields are strongly but
  // negatively correlated.
  for (int r = 1; r < 16; r += 2)
    for (int c = 0; c < 16; ++c) inverse[r * stride + c] = uint8_t(255 - top[(r - 1) * stride + c]);
  // In the ramps, neighbouring rows differ by half as much as rows of the same parity, and the
  // expected answer is 0. Order matters: the last check of this test picks "ramp x10" by index.
  const Case cases[] = {
      {"flat", make([](int, int) { return 90; }), 1},
      {"ramp", make([](int r, int) { return r; }), 0},
      {"ramp x10", make([](int r, int) { return 10 * r; }), 0},
      {"noise", noise, 1},
      {"inverse fields", inverse, 1},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(t.field_dct_test(k.pic.data(), stride) & 0xFF, k.expect) << k.name;
    // Subtracting a zero prediction leaves the picture itself, so both forms must decide alike.
    EXPECT_EQ(t.field_dct_test_diff(k.pic.data(), zero.data(), stride) & 0xFF, k.expect) << k.name;
  }
  // Noise minus itself is an all-zero residual, which must decide like the flat picture.
  EXPECT_EQ(t.field_dct_test_diff(noise.data(), noise.data(), stride) & 0xFF, 1);
  // Residual with negative values: the ramp against a constant 120.
  std::vector<uint8_t> mid(16 * stride, 120);
  EXPECT_EQ(t.field_dct_test_diff(cases[2].pic.data(), mid.data(), stride) & 0xFF, 0);
}

TEST_P(Measures, Decimation) {
  const int w = 32, h = 16;
  std::vector<uint8_t> src(w * h), dst(16 * h, 0xEE);
  std::fill(src.begin(), src.end(), 77);
  std::vector<uint8_t> a(w * h + 16);
  // Rounds up to a 16-byte boundary. The outer modulo keeps the offset at 0 when the address is
  // already aligned, and the 16 spare bytes cover the largest offset, 15.
  uint8_t* s = a.data() + (16 - reinterpret_cast<uintptr_t>(a.data()) % 16) % 16;
  std::memcpy(s, src.data(), src.size());
  t.decimate_half(s, w, dst.data(), 16, h / 4);
  for (uint8_t v : dst) ASSERT_EQ(v, 77);
  // Lines alternating 0 and 255: frame lines 128, top field 0, bottom 255.
  for (int y = 0; y < h; ++y) std::memset(s + y * w, (y & 1) ? 255 : 0, w);
  t.decimate_half(s, w, dst.data(), 16, h / 4);
  // Each group of four output lines is frame, top field, frame, bottom field. A frame line
  // averages 0 and 255 to 127.5, which rounds up to 128.
  const int expect[4] = {128, 0, 128, 255};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(dst[y * 16 + x], expect[y % 4]) << y;
  // Quarter size of that interleaved picture keeps the layout.
  std::vector<uint8_t> b(16 * h + 16);
  uint8_t* d = b.data() + (16 - reinterpret_cast<uintptr_t>(b.data()) % 16) % 16;
  std::memcpy(d, dst.data(), 16 * h);
  std::vector<uint8_t> q(16 * 8, 0xEE);
  // The last argument counts groups of eight input lines, so 16 lines give two groups of four
  // output lines.
  t.decimate_quarter(d, 16, q.data(), 16, h / 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(q[y * 16 + x], expect[y % 4]) << y;
  // The output is 8 samples wide in a pitch of 16, so the right half must keep its fill.
  for (int y = 0; y < 8; ++y)
    for (int x = 8; x < 16; ++x) ASSERT_EQ(q[y * 16 + x], 0xEE);
}

TEST_P(Measures, MeanRemoval) {
  const int stride = 48, rows = 40;
  for (auto fn : {t.mean_removal_8, t.mean_removal_16}) {
    const int wcols = fn == t.mean_removal_8 ? 8 : 16;
    std::vector<uint8_t> plane(stride * rows, 60), out(stride * rows, 0xEE);
    // Constant region: 128 everywhere.
    const int y0 = 10, x0 = 12;
    // The third pointer is the box corner, 8 rows and 8 columns before the block, and y0 and x0
    // leave room for it. The final argument is the index of the last row, so 3 means four rows.
    fn(out.data() + y0 * stride + x0, plane.data() + y0 * stride + x0,
       plane.data() + (y0 - 8) * stride + x0 - 8, stride, 3);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < wcols; ++c) ASSERT_EQ(out[(y0 + r) * stride + x0 + c], 128);
    EXPECT_EQ(out[(y0 + 4) * stride + x0], 0xEE);  // last row + 1 rows only
    EXPECT_EQ(out[y0 * stride + x0 + wcols], 0xEE);
    // A single 255 on black: every box mean is 0, so 255 there, 128 elsewhere.
    std::fill(plane.begin(), plane.end(), 0);
    // Even a 16x16 box holding the spot has a mean of 255 / 256, which must truncate to 0. The
    // spot then gives 255 - 0 + 128 = 383, clamped to 255.
    plane[(y0 + 2) * stride + x0 + 3] = 255;
    fn(out.data() + y0 * stride + x0, plane.data() + y0 * stride + x0,
       plane.data() + (y0 - 8) * stride + x0 - 8, stride, 5);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < wcols; ++c)
        ASSERT_EQ(out[(y0 + r) * stride + x0 + c], (r == 2 && c == 3) ? 255 : 128);
    // Negative last row: nothing written, nothing read (null planes).
    fn(nullptr, nullptr, nullptr, stride, -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, Measures, ::testing::Values(L::Plain, L::MMX, L::SSE, L::SSE2),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must be unique within the suite.
                           return std::string(plat::cpuLevelName(info.param));
                         });

}  // namespace
