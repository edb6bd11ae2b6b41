// Bytes written by the opaque YUY2 output kernels for hand-made lines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filter_bank.h"
#include "yuy2_kernels/output_contract.h"

namespace warp {
namespace {

struct Output {
  map_line_context ctx{};
  map_segment seg{};
  alignas(16) int16_t line[4096];
  alignas(16) uint8_t row[256];

  Output() {
    std::memset(row, 0x40, sizeof row);
    ctx.dst_line = row;
    ctx.colour_line = line;
    ctx.alpha_line = line + 2048;
    ctx.h_step = 0x10000;
    ctx.line_coverage = 16384;
    ctx.level = 4096;
    ctx.h_coef_luma = &kBankARows[0][0][0];
    ctx.h_coef_chroma = &kBankARows[0][0][0];
  }
  // Line pixels from the 8-bit YUY2 bytes given, times 32.
  void lineFrom(const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) line[i] = int16_t(bytes[i] * 32);
  }
  void span(int32_t x, int32_t width, int32_t src_pos) {
    seg.span_x = x;
    seg.span_col = x >> 16;
    seg.span_width = width;
    seg.span_first = std::min(0x10000 - (x & 0xFFFF), width);
    seg.src_pos = src_pos;
  }
  void run(int slot) { yuy2_output_group().slot[slot](&ctx, &seg); }
};

std::vector<uint8_t> ramp(int pixels) {
  std::vector<uint8_t> b(2 * pixels);
  for (int i = 0; i < 2 * pixels; ++i) b[i] = uint8_t(20 + 3 * i);
  return b;
}

TEST(Yuy2Output, WholePixelCopy) {
  const std::vector<uint8_t> src = ramp(48);
  for (int slot : {int(kOutputLinear), 4, 5, 6, 7, 8, 9, 10, 11}) {
    Output o;
    o.lineFrom(src);
    // Even destination pixels on even line pixels, 16 px from the start.
    o.span(0, 16 << 16, (16 << 16) + (slot == kOutputLinear ? 0 : 0x800));
    o.run(slot);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(src[32 + i], o.row[i]) << slot << " " << i;
    EXPECT_EQ(0x40, o.row[32]);
  }
}

TEST(Yuy2Output, OddOffsetInterpolatesChromaHalfWay) {
  const std::vector<uint8_t> src = ramp(48);
  for (int slot : {int(kOutputLinear), 4}) {
    Output o;
    o.lineFrom(src);
    o.span(0, 8 << 16, (17 << 16) + (slot == kOutputLinear ? 0 : 0x800));
    o.run(slot);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(src[2 * (17 + x)], o.row[2 * x]) << slot;
    for (int x = 0; x < 8; x += 2) {
      // Pairs 8 + x/2 and 9 + x/2 of the source, half and half.
      const int m = 8 + x / 2;
      EXPECT_EQ((src[4 * m + 1] + src[4 * m + 5] + 1) / 2, o.row[2 * x + 1]) << slot << " " << x;
      EXPECT_EQ((src[4 * m + 3] + src[4 * m + 7] + 1) / 2, o.row[2 * x + 3]) << slot << " " << x;
    }
  }
}

TEST(Yuy2Output, OddStartIsDrawnSingly) {
  Output o;
  o.lineFrom(std::vector<uint8_t>(64, 200));
  o.ctx.level = 2048;
  o.span(1 << 16, 5 << 16, (8 << 16) + 0x800);
  o.run(4);
  // Pixel 1 singly: w = 4 * level, its chroma (bytes 1, 3) untouched.
  EXPECT_EQ((8192 * 0x40 + 200 * 8192 + 8192) >> 14, o.row[2]);
  EXPECT_EQ(0x40, o.row[1]);
  EXPECT_EQ(0x40, o.row[3]);
  // Pixels 2 to 5 as pairs: blended by the level.
  EXPECT_EQ((200 * 2048 + 0x40 * 2048 + 2048) >> 12, o.row[4]);
  EXPECT_EQ((200 * 2048 + 0x40 * 2048 + 2048) >> 12, o.row[5]);
  EXPECT_EQ(0x40, o.row[12]);
}

TEST(Yuy2Output, AccumulateSetsPairsAndAddsSingles) {
  Output o;
  o.lineFrom(std::vector<uint8_t>(64, 116));  // luma and chroma 116
  o.ctx.accumulate = 1;
  // 0.5 of column 1, then columns 2..5 whole, then 0.5 of column 6.
  o.span(0x18000, 0x50000, (8 << 16) + 0x800);
  o.run(4);
  const int add_y = ((116 - 16) * 8192 + 8192) >> 14;
  EXPECT_EQ(0x40 + add_y, o.row[2]);  // pixel 1, half covered
  EXPECT_EQ(116, o.row[4]);           // pixel 2: set by the pair path
  EXPECT_EQ(116, o.row[5]);
  EXPECT_EQ(116, o.row[10]);           // pixel 5
  EXPECT_EQ(0x40 + add_y, o.row[12]);  // pixel 6, half covered
  EXPECT_EQ(0x40 + (((116 - 128) * 8192 + 8192) >> 14), o.row[13]);
}

TEST(Yuy2Output, PartialRowsAndColumnsAreWeighted) {
  for (int32_t cover : {16384, 8192, 1000}) {
    Output o;
    o.lineFrom(std::vector<uint8_t>(64, 240));
    o.ctx.line_coverage = cover;
    o.span(0x8000, 0x4000, (8 << 16) + 0x800);  // under one column
    o.run(5);
    const int32_t w = ((((0x4000 * cover) + 0x7FFF) >> 16) * 4096 + 0x800) >> 12;
    EXPECT_EQ(((16384 - w) * 0x40 + 240 * w + 8192) >> 14, o.row[0]) << cover;
    EXPECT_EQ(0x40, o.row[2]);
  }
}

TEST(Yuy2Output, EdgeSpansStoreTheOuterPixel) {
  Output o;
  const int16_t l[8] = {32 * 10, 32 * 20, 32 * 30, 32 * 40, 32 * 50, 32 * 60, 32 * 70, 32 * 80};
  std::memcpy(o.line, l, sizeof l);
  o.seg.pad_left = 0;
  o.seg.last_index = 3;
  o.seg.left_x = 0;
  o.seg.left_col = 0;
  o.seg.left_width = 0x20000;
  o.seg.left_first = 0x10000;
  o.seg.right_x = 0x40000;
  o.seg.right_col = 4;
  o.seg.right_width = 0x18000;
  o.seg.right_first = 0x10000;
  o.run(kOutputLeftEdge);
  o.run(kOutputRightEdge);
  const uint8_t want[12] = {10, 20, 10, 40, 0x40, 0x40, 0x40, 0x40, 70, 60, 0, 80};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(want[i], o.row[i]) << i;
  EXPECT_EQ(70, o.row[8]);
  EXPECT_EQ(60, o.row[9]);
  EXPECT_EQ(80, o.row[11]);
  EXPECT_EQ(((16384 - 8192) * 0x40 + 70 * 8192 + 8192) >> 14, o.row[10]);  // half column 5
}

TEST(Yuy2Output, OvershootIsLimited) {
  Output o;
  for (int i = 0; i < 64; ++i) o.line[i] = int16_t(i % 4 == 0 ? -2000 : 9000);
  o.ctx.overshoot = 1;
  o.span(0, 4 << 16, (8 << 16) + 0x800);
  o.run(4);
  EXPECT_EQ(0, o.row[0]);
  EXPECT_EQ(255, o.row[1]);
  // Slots 8 to 11 limit even without the flag.
  Output p;
  for (int i = 0; i < 64; ++i) p.line[i] = -2000;
  p.span(0, 4 << 16, (16 << 16) + 0x800);
  p.run(11);
  EXPECT_EQ(0, p.row[0]);
  EXPECT_EQ(0, p.row[1]);
}

// A level above full strength blends past 255 on the pair path and on
// single pixels; the bytes are limited instead of wrapping.
TEST(Yuy2Output, LevelAboveFullStrengthIsLimited) {
  Output o;
  o.lineFrom(std::vector<uint8_t>(64, 250));
  std::memset(o.row, 10, sizeof o.row);
  o.ctx.level = 8188;
  o.span(0x10000, 0x40000, (8 << 16) + 0x800);
  o.run(4);
  EXPECT_EQ(255, o.row[2]);                                   // pixel 1, single
  for (int i = 4; i < 8; ++i) EXPECT_EQ(255, o.row[i]) << i;  // pixels 2, 3 as a pair
  EXPECT_EQ(10, o.row[1]);
}

TEST(Yuy2Output, AreaAverages) {
  struct Case {
    int32_t s;  // one source pixel in destination units
    int32_t src_pos;
  };
  for (Case c :
       {Case{0x80, 0x8000}, Case{0x2000, 0x8000}, Case{0x4000, 0x8000}, Case{0x5555, 0xC000}}) {
    Output o;
    // Luma 100 and 200 alternating, chroma 50 and 150 alternating by pair.
    for (int i = 0; i < 4096; i += 2) o.line[i] = int16_t(32 * ((i / 2) % 2 ? 200 : 100));
    for (int i = 1; i < 4096; i += 4)
      o.line[i] = o.line[i + 2] = int16_t(32 * ((i / 4) % 2 ? 150 : 50));
    o.ctx.h_step = c.s;
    o.span(0, std::min(4, 1024 * c.s >> 16) << 16, c.src_pos);
    o.run(kOutputArea);
    if (c.s <= 0x4000) {  // whole source pairs under every column: the mean
      EXPECT_EQ(150, o.row[0]) << c.s;
      EXPECT_EQ(150, o.row[2]) << c.s;
      EXPECT_NEAR(100, o.row[1], c.s == 0x4000 ? 50 : 0) << c.s;
    }
  }
  // A box ending on a source pixel boundary: the next box starts afresh.
  Output o;
  for (int i = 0; i < 64; i += 2) o.line[i] = int16_t(32 * 8 * (i / 2));
  o.ctx.h_step = 0x8000;  // two source pixels a column
  o.span(0, 4 << 16, 0);
  o.run(kOutputArea);
  EXPECT_EQ(4, o.row[0]);   // pixels 0 and 1: (0 + 8) / 2
  EXPECT_EQ(20, o.row[2]);  // pixels 2 and 3
  EXPECT_EQ(36, o.row[4]);
}

TEST(Yuy2Output, EmptySlotDrawsNothing) {
  Output o;
  o.lineFrom(std::vector<uint8_t>(64, 200));
  o.span(0, 8 << 16, 8 << 16);
  o.run(kOutputEmpty);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0x40, o.row[i]);
}

}  // namespace
}  // namespace warp
