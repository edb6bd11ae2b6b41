// The loop filter: its tables, each edge filter against the standard's
// equations, and whole pictures in every structure against a filter of the
// tests' own that works sample by sample.
#include "deblock/deblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "support/avce_routines.h"
#include "support/deblock_reference.h"

namespace {

using avce_test::DeblockPicture;

// The standard's index ends at 51, yet the tables run to 63, because QP 51 plus an offset of 12
// reaches that far. Repeating the last entry lets a filter look up the sum without an upper clamp.
TEST(DeblockTables, EqualTheStandardsAndRepeatTheLastEntry) {
  deblock_thresholds t;
  deblock_build_thresholds(8, 8, &t);
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    const int k = std::min(i, 51);
    EXPECT_EQ(avce_test::reference_alpha(k), t.luma_alpha[i]);
    EXPECT_EQ(avce_test::reference_beta(k), t.luma_beta[i]);
    EXPECT_EQ(avce_test::reference_alpha(k), t.chroma_alpha[i]);
    EXPECT_EQ(avce_test::reference_beta(k), t.chroma_beta[i]);
    // Strength 0 has a slot of its own, holding -1, so a strength can index the row directly and a
    // negative limit marks samples to leave alone.
    EXPECT_EQ(-1, t.luma_tc0[i][0]);
    EXPECT_EQ(-1, t.chroma_tc[i][0]);
    for (int bs = 1; bs < 4; ++bs) {
      EXPECT_EQ(avce_test::reference_tc0(k, bs), t.luma_tc0[i][bs]);
      // The chroma table already contains the extra 1 that the standard adds to tC0 for chroma,
      // unlike the luma table, where the addition depends on the samples.
      EXPECT_EQ(avce_test::reference_tc0(k, bs) + 1, t.chroma_tc[i][bs]);
    }
  }
  // A few entries read off the standard's tables by hand.
  EXPECT_EQ(4, t.luma_alpha[16]);
  EXPECT_EQ(255, t.luma_alpha[63]);
  EXPECT_EQ(18, t.luma_beta[51]);
  EXPECT_EQ(25, t.luma_tc0[51][3]);
  EXPECT_EQ(13, t.luma_tc0[63][1]);
  EXPECT_EQ(0, t.luma_tc0[17][2]);
  EXPECT_EQ(1, t.luma_tc0[17][3]);
}

// One edge filter and how it reads its lines.
struct FilterCase {
  // Shown in the trace of a failure, and also searched for "mixed" to choose the length of the
  // strength runs, so a new mixed filter must carry that word.
  const char* name;
  void (*fn)(const deblock_context*, int32_t, uint8_t*, int32_t);
  // True for an edge that runs down the picture: its lines are rows and the filter works across
  // columns.
  bool vertical;
  bool luma;
  int lines;  // lines along the edge
  // Gives the strength the reference applies to a line. Filters of a fixed strength ignore the
  // array and return their constant.
  std::function<int(const uint8_t* bs, int line)> strength;
  // 1 is 4:2:0 and 2 is 4:2:2; it sets the chroma height in the context. The luma filters simply
  // carry 1.
  int chroma_format;
};

const FilterCase kFilters[] = {
    {"luma_v_bs4", filter_luma_v_bs4, true, true, 16, [](const uint8_t*, int) { return 4; }, 1},
    {"luma_v_bs3", filter_luma_v_bs3, true, true, 16, [](const uint8_t*, int) { return 3; }, 1},
    {"luma_v", filter_luma_v, true, true, 16, [](const uint8_t* b, int l) { return int(b[l]); }, 1},
    {"luma_v_bs4_rows", filter_luma_v_bs4_rows, true, true, 8,
     [](const uint8_t*, int) { return 4; }, 1},
    {"luma_v_mixed", filter_luma_v_mixed, true, true, 8,
     [](const uint8_t* b, int l) { return int(b[l]); }, 1},
    {"chroma_v_bs4", filter_chroma_v_bs4, true, false, 8, [](const uint8_t*, int) { return 4; }, 1},
    {"chroma_v_bs3 422", filter_chroma_v_bs3, true, false, 16,
     [](const uint8_t*, int) { return 3; }, 2},
    {"chroma_v 420", filter_chroma_v, true, false, 8,
     [](const uint8_t* b, int l) { return int(b[2 * l]); }, 1},
    {"chroma_v 422", filter_chroma_v, true, false, 16,
     [](const uint8_t* b, int l) { return int(b[l]); }, 2},
    {"chroma_v_mixed 420", filter_chroma_v_mixed, true, false, 4,
     [](const uint8_t* b, int l) { return int(b[2 * l]); }, 1},
    {"chroma_v_mixed 422", filter_chroma_v_mixed, true, false, 8,
     [](const uint8_t* b, int l) { return int(b[l]); }, 2},
    {"luma_h_bs4", filter_luma_h_bs4, false, true, 16, [](const uint8_t*, int) { return 4; }, 1},
    {"luma_h_bs3", filter_luma_h_bs3, false, true, 16, [](const uint8_t*, int) { return 3; }, 1},
    {"luma_h", filter_luma_h, false, true, 16,
     [](const uint8_t* b, int l) { return int(b[4 * (l / 4)]); }, 1},
    {"chroma_h_bs4", filter_chroma_h_bs4, false, false, 8, [](const uint8_t*, int) { return 4; },
     1},
    {"chroma_h_bs3", filter_chroma_h_bs3, false, false, 8, [](const uint8_t*, int) { return 3; },
     1},
    {"chroma_h", filter_chroma_h, false, false, 8,
     [](const uint8_t* b, int l) { return int(b[4 * (l / 2)]); }, 1},
};

// Moves base up or down by the threshold plus -3 to 1, so that the distance lands on both sides of
// the filter's strict comparison. Base 100 and threshold 13 give distances of 10 to 14. A small
// threshold floors at distance 0, and the clamp to 8 bits can shorten the distance near black or
// white.
int near_threshold(std::mt19937& rng, int base, int threshold) {
  std::uniform_int_distribution<int> jitter(-3, 1), sign(0, 1);
  const int d = std::max(0, threshold + jitter(rng));
  return std::clamp(base + (sign(rng) ? d : -d), 0, 255);
}

// Gives every filter 300 random blocks and compares the result with the reference equations,
// sample by sample. The generator has a fixed seed, so a failing trial number can be reproduced as
// long as no draw before it changes.
TEST(DeblockFilters, EachEqualsTheEquationsAroundTheThresholds) {
  std::mt19937 rng(7);
  for (const FilterCase& f : kFilters) {
    SCOPED_TRACE(f.name);
    deblock_context c{};
    deblock_build_thresholds(8, 8, &c.t);
    // The kernels come from the process's own table, so one run covers one processor level.
    c.kernels = &avce_rt().deblock;
    c.chroma_format = f.chroma_format;
    c.chroma_w = 8;
    c.chroma_h = f.chroma_format == 2 ? 16 : 8;
    for (int trial = 0; trial < 300; ++trial) {
      const int qp = std::uniform_int_distribution<int>(0, 51)(rng);
      // The offsets are even and span -12 to 12, the range that the slice syntax can express.
      c.offset_a = 2 * std::uniform_int_distribution<int>(-6, 6)(rng);
      c.offset_b = 2 * std::uniform_int_distribution<int>(-6, 6)(rng);
      // The strength routines give one value per 4-sample segment, and per
      // row pair on the mixed edges.
      const int run = std::string(f.name).find("mixed") != std::string::npos ? 2 : 4;
      // Strengths 0 to 2 are enough for the filters that read the array; the fixed bs3 and bs4
      // entries cover the other two.
      for (int s = 0; s < 16; s += run)
        std::memset(c.bs + s, std::uniform_int_distribution<int>(0, 2)(rng), run);
      // The reference gets clamped indices, while the filter under test receives the raw QP and
      // offsets and must reach the same thresholds by itself.
      const int ia = std::clamp(qp + c.offset_a, 0, 51), ib = std::clamp(qp + c.offset_b, 0, 51);
      const int alpha = avce_test::reference_alpha(ia), beta = avce_test::reference_beta(ib);
      // An 8 x lines block: the edge between sample 3 and 4 of each line.
      const int stride = 40;
      // The block starts at row 4 and column 4 of a 40 x 40 area, which leaves a margin on all
      // sides to show stray writes.
      std::vector<uint8_t> buf(size_t(stride) * 40, 0);
      std::vector<int> P(f.lines * 4), Q(f.lines * 4);
      for (int l = 0; l < f.lines; ++l) {
        int* p = &P[4 * l];
        int* q = &Q[4 * l];
        p[0] = std::uniform_int_distribution<int>(0, 255)(rng);
        // Every third trial aims the step at the limit of the strong luma filter, the others at
        // alpha: with alpha 80 the targets are 22 and 80.
        q[0] = near_threshold(rng, p[0], trial % 3 == 0 ? (alpha >> 2) + 2 : alpha);
        p[1] = near_threshold(rng, p[0], beta);
        q[1] = near_threshold(rng, q[0], beta);
        p[2] = near_threshold(rng, p[0], beta);
        q[2] = near_threshold(rng, q[0], beta);
        // No threshold tests p3 or q3; they only enter the strong luma filter's sums, so staying
        // near p2 and q2 is enough.
        p[3] = near_threshold(rng, p[2], 3);
        q[3] = near_threshold(rng, q[2], 3);
      }
      // Gives both directions one view, line and position across the edge, so the fill and the
      // comparison below need no case for each.
      auto sample = [&](int l, int i) -> uint8_t& {  // i 0..3 p3..p0, 4..7 q0..q3
        return f.vertical ? buf[size_t(4 + l) * stride + 4 + i]
                          : buf[size_t(4 + i) * stride + 4 + l];
      };
      for (int l = 0; l < f.lines; ++l)
        for (int i = 0; i < 4; ++i) {
          // P and Q count away from the edge, so P's entry 0 goes to position 3 and Q's entry 0 to
          // position 4.
          sample(l, 3 - i) = uint8_t(P[4 * l + i]);
          sample(l, 4 + i) = uint8_t(Q[4 * l + i]);
        }
      const std::vector<uint8_t> before = buf;
      // The filters take the address of q0 on the first line: row 4, column 8 for a vertical edge,
      // row 8, column 4 for a horizontal one.
      uint8_t* q0 = f.vertical ? &buf[4 * stride + 8] : &buf[8 * stride + 4];
      f.fn(&c, qp, q0, stride);
      for (int l = 0; l < f.lines; ++l) {
        // This uses the unclamped indices: below 16 the standard's alpha and beta are 0, so no
        // strict comparison can hold and the line must stay as it is, even at strength 4.
        const int bs = (qp + c.offset_a < 16 || qp + c.offset_b < 16) ? 0 : f.strength(c.bs, l);
        int* p = &P[4 * l];
        int* q = &Q[4 * l];
        // The reference works in place, so P and Q hold the expected samples afterwards. tC0
        // exists for strengths 1 to 3 only, and 0 stands in for the rest.
        avce_test::reference_filter_samples(
            f.luma, bs, alpha, beta, bs >= 1 && bs <= 3 ? avce_test::reference_tc0(ia, bs) : 0, p,
            q);
        for (int i = 0; i < 4; ++i) {
          ASSERT_EQ(p[i], sample(l, 3 - i)) << "trial " << trial << " line " << l << " p" << i;
          ASSERT_EQ(q[i], sample(l, 4 + i)) << "trial " << trial << " line " << l << " q" << i;
        }
      }
      // Nothing outside the lines it owns.
      for (size_t i = 0; i < buf.size(); ++i) {
        // A filter owns four samples on each side of the edge over its own lines. One with 8 lines
        // that also touched a ninth would show at row or column 12.
        const int x = int(i % stride), y = int(i / stride);
        const bool owned = f.vertical ? (y >= 4 && y < 4 + f.lines && x >= 4 && x < 12)
                                      : (x >= 4 && x < 4 + f.lines && y >= 4 && y < 12);
        if (!owned) {
          ASSERT_EQ(before[i], buf[i]) << "sample " << x << "," << y;
        }
      }
    }
  }
}

// Sixteen equal rows across a vertical edge; returns row 0 after the filter.
std::vector<uint8_t> filter_rows(void (*fn)(const deblock_context*, int32_t, uint8_t*, int32_t),
                                 deblock_context* c, int qp, const uint8_t (&line)[8]) {
  // A row holds p3 to p0 and then q0 to q3, so the filter is given index 4 and a stride of 8.
  std::vector<uint8_t> block(16 * 8);
  for (int r = 0; r < 16; ++r) std::memcpy(&block[8 * r], line, 8);
  fn(c, qp, &block[4], 8);
  return std::vector<uint8_t>(block.begin(), block.begin() + 8);
}

// Checks against results worked out by hand, so a mistake shared by the filter and the test's
// reference would still show. The cases share one context, and strengths and offsets set for one
// stay in force for the next.
TEST(DeblockFilters, HandWorkedLines) {
  deblock_context c{};
  deblock_build_thresholds(8, 8, &c.t);
  c.kernels = &avce_rt().deblock;
  c.chroma_w = 8;
  c.chroma_h = 8;
  const uint8_t step[8] = {100, 100, 100, 100, 110, 110, 110, 110};
  // QP 40: alpha 80, beta 13, tC0(bS 2) 5. Flat sides: ap = aq = 1, tc = 7,
  // delta = (10 * 4 - 10 + 4) >> 3 = 4; p1 moves by (100 + 105 - 200) >> 1
  // = 2, q1 by (110 + 105 - 220) >> 1 = -3.
  std::memset(c.bs, 2, 16);
  EXPECT_EQ((std::vector<uint8_t>{100, 100, 102, 104, 106, 107, 110, 110}),
            filter_rows(filter_luma_v, &c, 40, step));
  // Strength 4 with |p0 - q0| = 10 < 80 / 4 + 2: the strong filter on both
  // sides, p0' = 834 >> 3, p1' = 412 >> 2, p2' = 814 >> 3, q0' = 854 >> 3,
  // q1' = 432 >> 2, q2' = 874 >> 3.
  EXPECT_EQ((std::vector<uint8_t>{100, 101, 103, 104, 106, 108, 109, 110}),
            filter_rows(filter_luma_v_bs4, &c, 40, step));
  // Chroma, strength 4: p0' = (200 + 100 + 110 + 2) >> 2, q0' = (220 + 110 + 100 + 2) >> 2.
  EXPECT_EQ((std::vector<uint8_t>{100, 100, 100, 103, 108, 110, 110, 110}),
            filter_rows(filter_chroma_v_bs4, &c, 40, step));
  // indexB below 16 (QP 27, offset -12): untouched whatever the strength.
  c.offset_b = -12;
  EXPECT_EQ((std::vector<uint8_t>(step, step + 8)), filter_rows(filter_luma_v_bs4, &c, 27, step));
  // indexA 63 (QP 51, offset +12) takes the values of 51: alpha 255, so a
  // step of 200 is still smoothed.
  c.offset_a = 12;
  c.offset_b = 12;
  const uint8_t big[8] = {20, 20, 20, 20, 220, 220, 220, 220};
  EXPECT_NE((std::vector<uint8_t>(big, big + 8)), filter_rows(filter_chroma_v_bs4, &c, 51, big));
}

// Whole pictures against the sample-by-sample filter.
struct Structure {
  const char* name;
  int field_picture;
  // Must be 0 or 1, since the piecewise test also uses it as a bit mask to round a cut down to a
  // whole pair.
  int mbaff;
};

// Builds a picture of 4 x 4 macroblocks with the inputs of the strength decision: slices with
// their own settings, types, QPs, coded blocks, references and vectors. Macroblocks stand in
// coding order, so with mbaff an even entry and the next one form a pair. All draws come from the
// caller's generator, so one more draw here changes every later picture of that test.
DeblockPicture random_picture(std::mt19937& rng, const Structure& s, int chroma_format,
                              int slice_type, double intra_share) {
  DeblockPicture pic;
  pic.width_mbs = 4;
  pic.height_mbs = 4;
  pic.field_picture = s.field_picture;
  pic.mbaff = s.mbaff;
  pic.chroma_format = chroma_format;
  pic.slice_type = slice_type;
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int count = pic.width_mbs * pic.height_mbs;
  pic.mbs.resize(count);
  int slice = 0, idc = 0, oa = 0, ob = 0;
  for (int i = 0; i < count; ++i) {
    avce_mb_info& m = pic.mbs[i];
    // A slice may begin only at the first macroblock of a pair, as both macroblocks of a pair
    // belong to one slice.
    const bool pair_start = !s.mbaff || !(i & 1);
    if (pair_start && (i == 0 || rnd(0, 5) == 0)) {
      ++slice;
      idc = rnd(0, 6);
      // Draws 0 to 4 give 0, 5 gives 1 and 6 gives 2, so five slices in seven filter all their
      // edges.
      idc = idc < 4 ? 0 : idc - 4;  // mostly 0, sometimes 1 or 2
      oa = 2 * rnd(-6, 6);
      ob = 2 * rnd(-6, 6);
    }
    m.slice_num = uint8_t(slice);
    m.disable_idc = uint8_t(idc);
    m.filter_offset_a = int8_t(oa);
    m.filter_offset_b = int8_t(ob);
    // 0x40 marks an intra macroblock, whose edges get the high strengths, and 0x01 an inter one,
    // whose strengths depend on coefficients and motion.
    m.mb_type = std::uniform_real_distribution<double>(0, 1)(rng) < intra_share ? 0x40 : 0x01;
    m.transform_8x8 = uint8_t(rnd(0, 2) == 0);
    // Starting at 14 lets some edges fall below index 16 even without an offset, where nothing may
    // be filtered.
    m.qp_y = int8_t(rnd(14, 51));
    m.qp_cb = int8_t(std::clamp(m.qp_y + rnd(-4, 2), 0, 51));
    m.qp_cr = int8_t(std::clamp(m.qp_y + rnd(-4, 2), 0, 51));
    // The second macroblock of a pair copies the field flag of the first, since a pair is coded as
    // a whole in one mode.
    m.field = s.mbaff ? (pair_start ? uint8_t(rnd(0, 1)) : pic.mbs[i - 1].field) : 0;
    uint16_t mask = 0;
    if (m.transform_8x8) {
      // An 8 x 8 transform marks its four 4 x 4 blocks together: 0x33 is the upper left quarter, a
      // shift by 2 gives 0xCC for the upper right, by 8 gives 0x3300 for the lower left.
      for (int b = 0; b < 4; ++b)
        if (rnd(0, 2) == 0) mask |= uint16_t(0x33 << ((b & 1) * 2 + (b >> 1) * 8));
    } else {
      for (int b = 0; b < 16; ++b)
        if (rnd(0, 3) == 0) mask |= uint16_t(1 << b);
    }
    m.coded_mask = mask;
  }
  for (int p = 0; p < 3; ++p) {
    const int w = pic.plane_w(p), h = pic.plane_h(p);
    // Twenty-four extra samples per row stay 0 and later show a write beyond the picture's width.
    pic.stride[p] = w + 24;
    pic.plane[p].assign(size_t(pic.stride[p]) * std::max(h, 1), 0);
    // A monochrome picture has no chroma width, so there is nothing to fill.
    if (!w) continue;
    // Chroma blocks cover the area of a 4 x 4 luma block: 2 x 2 in 4:2:0, 2 wide and 4 high in
    // 4:2:2.
    const int bw = p == 0 ? 4 : 2, bh = p == 0 ? 4 : (chroma_format == 2 ? 4 : 2);
    std::vector<int> base(size_t((w / bw + 1) * (h / bh + 1)));
    for (int& b : base) b = rnd(30, 225);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Blocks of a level each, edges of every size around the thresholds.
        const int b = base[size_t((y / bh) * (w / bw + 1) + x / bw)];
        // Most samples stay within 2 of their block's level, which keeps the sides flat enough for
        // the beta tests; one in ten is fully random to break them.
        const int level = rnd(0, 9) == 0 ? rnd(0, 255) : b + rnd(-2, 2);
        pic.at(p, x, y) = uint8_t(std::clamp(level, 0, 255));
      }
  }
  const size_t blocks = size_t(16) * count;
  for (int l = 0; l < 2; ++l) {
    pic.mv[l].resize(2 * blocks);
    pic.ref[l].resize(blocks);
    for (size_t b = 0; b < blocks; ++b) {
      // One block in four has no reference in this list, so blocks with one, two or no predictions
      // meet at the edges.
      pic.ref[l][b] = rnd(0, 3) == 0 ? -1 : rnd(0, 2);
      // Components from -5 to 5 differ by up to 10, which falls on both sides of the limit of 4
      // that raises a strength to 1.
      pic.mv[l][2 * b] = int16_t(rnd(-5, 5));
      pic.mv[l][2 * b + 1] = int16_t(rnd(-5, 5));
    }
  }
  // Half the macroblocks move as one partition, as most do, and one in
  // eight as two halves, upper and lower (whose first block row alone looks
  // like one partition).
  for (int i = 0; i < count; ++i) {
    // 0 to 2 keep the random motion, 3 makes two halves, and 4 to 7 make one partition.
    const int shape = rnd(0, 7);
    if (shape < 3) continue;
    // Motion is stored by block in raster order over the picture, not by macroblock, so the
    // address is turned into a column and row first. With mbaff, address 5 is the lower one of
    // pair 2: column 2, row 1, and its first block is 4 * 4 * 4 + 8 = 72.
    const int col = s.mbaff ? (i / 2) % pic.width_mbs : i % pic.width_mbs;
    const int row = s.mbaff ? 2 * ((i / 2) / pic.width_mbs) + (i & 1) : i / pic.width_mbs;
    const size_t first = size_t(4 * row) * 4 * pic.width_mbs + 4 * col;
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) {
        const size_t b = first + size_t(r) * 4 * pic.width_mbs + k;
        // In the two-halves shape, the lower two block rows take their motion from the first block
        // of row 2. The source blocks are only ever copied onto themselves, so the order of the
        // loop does not matter.
        const size_t from = shape == 3 && r >= 2 ? first + size_t(2) * 4 * pic.width_mbs : first;
        for (int l = 0; l < 2; ++l) {
          pic.ref[l][b] = pic.ref[l][from];
          pic.mv[l][2 * b] = pic.mv[l][2 * from];
          pic.mv[l][2 * b + 1] = pic.mv[l][2 * from + 1];
        }
      }
  }
  return pic;
}

// Sets what follows from the picture and leaves the rest at zero. Field and mbaff pictures both
// need frame_mbs_only_flag at 0.
avce_sps sps_for(const DeblockPicture& pic) {
  avce_sps s{};
  s.chroma_format_idc = pic.chroma_format;
  s.bit_depth_luma = s.bit_depth_chroma = 8;
  s.pic_width_in_mbs = pic.width_mbs;
  s.frame_mbs_only_flag = !(pic.field_picture || pic.mbaff);
  s.mb_adaptive_frame_field_flag = pic.mbaff;
  return s;
}

// Filters 3 structures x 3 chroma formats x 3 slice types x 12 seeds, 324 pictures, once with the
// engine and once with the reference, and requires equal samples.
TEST(DeblockPicture, EveryStructureEqualsTheSampleBySampleFilter) {
  const Structure kStructures[] = {{"frame", 0, 0}, {"field", 1, 0}, {"mbaff", 0, 1}};
  std::mt19937 rng(2024);
  for (const Structure& s : kStructures)
    for (int cf = 0; cf <= 2; ++cf) {
      // Summed over all slice types and seeds of one structure and format, since a single picture
      // might change little.
      size_t changed = 0, total = 0;
      for (int slice_type = 0; slice_type <= 2; ++slice_type)
        for (int seed = 0; seed < 12; ++seed) {
          SCOPED_TRACE(testing::Message() << s.name << " chroma " << cf << " slice type "
                                          << slice_type << " seed " << seed);
          const double intra = slice_type == 2 ? 1.0 : 0.25;
          DeblockPicture want = random_picture(rng, s, cf, slice_type, intra);
          // The copies are taken before either filter runs: one for each filter, and one
          // unfiltered to count the changes.
          DeblockPicture got = want;
          const DeblockPicture before = want;
          avce_test::reference_deblock(want);
          for (int p = 0; p < 3; ++p) {
            total += want.plane[p].size();
            // The count compares the reference's output with the input, so it measures how much
            // work the pictures hold, whatever the engine does.
            for (size_t i = 0; i < want.plane[p].size(); ++i)
              changed += want.plane[p][i] != before.plane[p][i];
          }
          // The engine filters through this record, and its result is read back from got, which
          // must therefore outlive the call.
          coded_picture rec = got.record();
          const avce_sps sps = sps_for(got);
          deblock_picture(&sps, &rec, slice_type);
          for (int p = 0; p < (cf ? 3 : 1); ++p) {
            const int w = got.plane_w(p), h = got.plane_h(p);
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x)
                ASSERT_EQ(int(want.at(p, x, y)), int(got.at(p, x, y)))
                    << "plane " << p << " at " << x << "," << y;
            // The loop above names the first wrong sample; this comparison of the whole buffer
            // adds the bytes beyond the row's width.
            EXPECT_EQ(want.plane[p], got.plane[p]);  // the padding too
          }
        }
      // The pictures must give the filter work, or the comparison says little.
      EXPECT_GT(changed * 20, total) << s.name << " chroma " << cf;
    }
}

// The filter in pieces, each taking up where the last stopped (at a row, or
// inside one, and for pairs at a pair), gives the whole-picture bytes: the
// state a macroblock leaves its neighbours carries from piece to piece.
TEST(DeblockPicture, PiecesInOrderGiveTheWholePicture) {
  const Structure kStructures[] = {{"frame", 0, 0}, {"field", 1, 0}, {"mbaff", 0, 1}};
  std::mt19937 rng(77);
  for (const Structure& s : kStructures)
    for (int slice_type = 0; slice_type <= 2; ++slice_type)
      for (int seed = 0; seed < 6; ++seed) {
        SCOPED_TRACE(testing::Message()
                     << s.name << " slice type " << slice_type << " seed " << seed);
        // Mostly inter macroblocks of equal motion: the state between
        // macroblocks is what they share.
        DeblockPicture whole = random_picture(rng, s, 1, slice_type, slice_type == 2 ? 1.0 : 0.1);
        DeblockPicture pieces = whole;
        const avce_sps sps = sps_for(whole);
        coded_picture rec = whole.record();
        deblock_picture(&sps, &rec, slice_type);
        coded_picture part = pieces.record();
        // The record's sizes are in samples: 64 * 64 / 256 gives the 16 macroblocks.
        const int32_t count = part.width * part.height / 256;
        const int32_t w = whole.width_mbs;
        // With a width of 4 the cuts are 4, 7 and 11: one at the end of a row and two inside a
        // row.
        const std::vector<int32_t> cuts = {w, w + w / 2 + 1, 3 * w - 1};
        // One byte per macroblock, zero at the start. The same array goes to every piece, because
        // it carries state from one call to the next.
        std::vector<uint8_t> uniform(size_t(count), 0);
        int32_t first = 0;
        for (int32_t cut : cuts) {
          // With mbaff the lowest bit is cleared, so 7 becomes 6 and no pair is split; the clamp
          // keeps the ranges in order and inside the picture.
          cut = std::clamp(cut & ~int32_t(s.mbaff), first, count);
          deblock_picture_part(&sps, &part, slice_type, first, cut, uniform.data());
          first = cut;
        }
        // The last piece runs from the final cut to the end, so the ranges cover each macroblock
        // once.
        deblock_picture_part(&sps, &part, slice_type, first, count, uniform.data());
        for (int p = 0; p < 3; ++p) EXPECT_EQ(whole.plane[p], pieces.plane[p]) << "plane " << p;
      }
}

// A macroblock whose slice switches the filter off keeps its samples, yet
// the next slice's macroblock still filters the edge they share; with idc 2
// the edge towards the other slice stays.
TEST(DeblockPicture, SliceRulesAtTheSharedEdge) {
  // The first macroblock always has the filter off. The second runs once with idc 0, which filters
  // the shared edge, and once with 2, which must not cross into another slice.
  for (int idc_second : {0, 2}) {
    SCOPED_TRACE(idc_second);
    DeblockPicture pic;
    pic.width_mbs = 2;
    pic.height_mbs = 1;
    pic.chroma_format = 1;
    pic.mbs.resize(2);
    for (int i = 0; i < 2; ++i) {
      avce_mb_info& m = pic.mbs[i];
      // Two intra macroblocks give the shared edge strength 4, so if it stays unchanged, the slice
      // rule is the cause and not a low strength.
      m.mb_type = 0x40;
      m.qp_y = m.qp_cb = m.qp_cr = 36;
      m.slice_num = uint8_t(i);
      m.disable_idc = uint8_t(i == 0 ? 1 : idc_second);
    }
    for (int p = 0; p < 3; ++p) {
      const int w = pic.plane_w(p), h = pic.plane_h(p);
      pic.stride[p] = w;
      pic.plane[p].resize(size_t(w) * h);
      // Luma climbs by 3 per sample to 45 at column 15 and drops to 8 at column 16. At QP 36 alpha
      // is 50 and beta 11, so the step of 37 and the slopes of 3 both pass the filter's tests.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pic.at(p, x, y) = uint8_t((x % (w / 2)) * 3 + (x >= w / 2) * 8);
    }
    for (int l = 0; l < 2; ++l) {
      pic.mv[l].assign(2 * 32, 0);
      pic.ref[l].assign(32, 0);
    }
    const DeblockPicture before = pic;
    coded_picture rec = pic.record();
    const avce_sps sps = sps_for(pic);
    deblock_picture(&sps, &rec, 2);
    // Inside the first macroblock, away from the shared edge: untouched.
    for (int x = 0; x < 13; ++x) EXPECT_EQ(before.plane[0][x], pic.plane[0][x]) << x;
    // The strong luma filter changes at most three samples on a side, here columns 13 to 15, which
    // is why the loop above stops at 12. The two samples next to the edge are enough to tell
    // whether it ran.
    const bool edge_changed =
        before.plane[0][15] != pic.plane[0][15] || before.plane[0][16] != pic.plane[0][16];
    EXPECT_EQ(idc_second == 0, edge_changed);
  }
}

}  // namespace
