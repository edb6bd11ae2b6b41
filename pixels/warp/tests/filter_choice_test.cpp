/*
 * Pins down which filter path, bank rows and tap reach map_choose_filters picks for a given pair
 * of 16.16 steps, a flag word and a source kind. Two tables drive it, one per axis, with the other
 * axis held at 1:1, so a wrong row points at one decision. A third test covers the overshoot mark,
 * which depends on both axes together. The last sweeps steps and flag fields and checks the chosen
 * rows against the tap windows, which ties the reach numbers in the tables to the coefficients
 * themselves.
 */
#include "filter_choice.h"

#include <gtest/gtest.h>

namespace warp {
namespace {

// The helpers build the flag word: horizontal family in bits 8 to 10, vertical family in bits 11
// to 13. H(5) | V(5) gives 0x500 | 0x2800 = 0x2D00.
constexpr uint32_t H(int family) { return uint32_t(family) << 8; }
constexpr uint32_t V(int family) { return uint32_t(family) << 11; }
constexpr uint32_t K(int k) { return uint32_t(k) << 14; }
// The vertical widening is a signed three-bit field at the top of the word, so the mask must come
// before the shift: KV(-2) is 6 << 29 = 0xC0000000.
constexpr uint32_t KV(int kv) { return uint32_t(kv & 7) << 29; }
// One source pixel per output pixel in 16.16 fixed point; larger steps reduce and smaller ones
// enlarge.
constexpr int32_t kOne = 65536;

constexpr map_source_kind kYuv = map_source_kind::yuv422;
constexpr map_source_kind kRgb = map_source_kind::rgbq;

struct HCase {
  const char* what;
  int32_t h_step;
  uint32_t flags;
  map_source_kind kind;
  map_h_path path;
  map_row_choice luma, chroma;
  // In the filter rows, m is the larger of ml and mc, and margin is the larger of ml and 2 * mc,
  // because one chroma pair spans two luma columns. Family 5 at 3:1 has ml 5 and mc 3, hence m 5
  // and margin 6.
  int32_t ml, mc, m, margin;
};

// The number beside each luma bank is the step in sixteenths, step >> 12, held at 16 from below:
// 98304 gives 24, while zero, negative and enlarging steps give 16. The filter path ends at 127,
// so 128 * 4096 - 1 still filters and 8:1, which is 128, turns to area. Families 6 and 7 need a
// step strictly below 1:1 on this axis.
TEST(FilterChoice, HorizontalCases) {
  const map_row_choice none{};
  // clang-format off
  const HCase cases[] = {
      {"1:1 family 5", kOne, H(5), kYuv, map_h_path::filter, {kBankE, 16}, {kBankC, 16}, 2, 1, 2, 2},
      {"2:1 family 5", 2 * kOne, H(5), kYuv, map_h_path::filter, {kBankE, 32}, {kBankB, 32}, 5, 2, 5, 5},
      {"8:1 family 5", 8 * kOne, H(5), kYuv, map_h_path::area, none, none, 0, 0, 0, 0},
      {"8:1 family 1", 8 * kOne, H(1), kYuv, map_h_path::area, none, none, 0, 0, 0, 0},
      {"s16 127 family 1", 127 * 4096, H(1), kYuv, map_h_path::filter, {kBankA, 127}, {kBankA, 127}, 7, 7, 7, 14},
      {"s16 127 family 3", 128 * 4096 - 1, H(3), kYuv, map_h_path::filter, {kBankB, 127}, {kBankB, 127}, 7, 7, 7, 14},
      {"family 6 at 1:1", kOne, H(6), kYuv, map_h_path::area, none, none, 0, 0, 0, 0},
      {"family 6 enlarging", kOne - 1, H(6), kYuv, map_h_path::filter, {kBankF, 16}, {kBankF, 16}, 3, 3, 3, 6},
      {"family 7 enlarging", kOne / 2, H(7), kYuv, map_h_path::family7, none, none, 0, 0, 0, 6},
      {"family 7 enlarging rgbq", kOne / 2, H(7), kRgb, map_h_path::family7, none, none, 0, 0, 0, 3},
      {"family 7 at 1:1", kOne, H(7), kYuv, map_h_path::area, none, none, 0, 0, 0, 0},
      {"family 1 at 1:1", kOne, H(1), kYuv, map_h_path::linear, none, none, 0, 0, 0, 0},
      {"family 1 at 1:1, k 1", kOne, H(1) | K(1), kYuv, map_h_path::filter, {kBankA, 16}, {kBankA, 18}, 1, 1, 1, 2},
      {"family 2 at 1:1, k 2", kOne, H(2) | K(2), kYuv, map_h_path::filter, {kBankD, 16}, {kBankD, 20}, 1, 2, 2, 4},
      {"family 3 at 1:1", kOne, H(3), kYuv, map_h_path::filter, {kBankB, 16}, {kBankB, 16}, 0, 0, 0, 0},
      {"family 4, 1.5:1", 98304, H(4), kYuv, map_h_path::filter, {kBankC, 24}, {kBankC, 24}, 2, 2, 2, 4},
      {"family 4, 4:1", 4 * kOne, H(4), kYuv, map_h_path::filter, {kBankB, 64}, {kBankB, 64}, 4, 4, 4, 8},
      {"family 5, 3:1", 3 * kOne, H(5), kYuv, map_h_path::filter, {kBankC, 48}, {kBankB, 48}, 5, 3, 5, 6},
      {"family 5, 1.25:1, k 3", 81920, H(5) | K(3), kYuv, map_h_path::filter, {kBankE, 20}, {kBankC, 22}, 3, 2, 3, 4},
      {"rgbq ignores k", kOne, H(1) | K(3), kRgb, map_h_path::linear, none, none, 0, 0, 0, 0},
      {"rgbq family 5", kOne, H(5) | K(3), kRgb, map_h_path::filter, {kBankE, 16}, none, 2, 0, 2, 2},
      {"zero step", 0, H(5), kYuv, map_h_path::filter, {kBankE, 16}, {kBankC, 16}, 2, 1, 2, 2},
      {"negative step", -3 * kOne, H(2), kYuv, map_h_path::filter, {kBankD, 16}, {kBankD, 16}, 1, 1, 1, 2},
      {"family 0", kOne, H(0), kYuv, map_h_path::area, none, none, 0, 0, 0, 0},
  };
  // clang-format on
  for (const HCase& c : cases) {
    // The expectations below print only values, so the trace is what names the failing table row.
    SCOPED_TRACE(c.what);
    const map_filter_choice r = map_choose_filters(c.h_step, kOne, c.flags, c.kind);
    EXPECT_EQ(c.path, r.h_path);
    EXPECT_EQ(c.luma, r.h_luma);
    EXPECT_EQ(c.chroma, r.h_chroma);
    EXPECT_EQ(c.ml, r.ml);
    EXPECT_EQ(c.mc, r.mc);
    EXPECT_EQ(c.m, r.m);
    EXPECT_EQ(c.margin, r.h_margin);
    // The position offset belongs to the filter and family7 paths alone; area and linear must
    // leave it unset.
    EXPECT_EQ(c.path == map_h_path::filter || c.path == map_h_path::family7, r.h_position_offset);
  }
}

struct VCase {
  const char* what;
  int32_t v_step;
  uint32_t flags;
  map_v_path path;
  map_row_choice rows;
  // Half the number of rows read: a kernel of n takes 2 * n source rows. It is one more than the
  // horizontal reach for the same bank row, as with family 5 at 1:1, where n is 3 and ml is 2.
  int32_t n;
};

// The expected row numbers follow s16 * (8 + kv) / 8, held at 16 from below. For kv 2 at 1.5:1
// that is 24 * 10 / 8 = 30, and for kv -2 at 1:1 the result 12 stays at 16. The 127 limit applies
// after widening: 6:1 with kv 3 gives 132 and becomes area, while 12:1 with kv -4 gives 96 and
// remains a filter. Unlike the horizontal axis, families 6 and 7 keep their own path at exactly
// 1:1.
TEST(FilterChoice, VerticalCases) {
  // clang-format off
  const VCase cases[] = {
      {"1:1 family 5", kOne, V(5), map_v_path::filter, {kBankE, 16}, 3},
      {"kv -2 at 1:1", kOne, V(5) | KV(-2), map_v_path::filter, {kBankE, 16}, 3},
      {"kv 2 at 1.5:1", 98304, V(5) | KV(2), map_v_path::filter, {kBankE, 30}, 6},
      {"kv 1 at 2:1", 2 * kOne, V(5) | KV(1), map_v_path::filter, {kBankE, 36}, 7},
      {"family 5 at 3:1", 3 * kOne, V(5), map_v_path::filter, {kBankC, 48}, 7},
      {"family 5 at 5:1", 5 * kOne, V(5), map_v_path::filter, {kBankB, 80}, 6},
      {"family 6 at 1:1", kOne, V(6), map_v_path::filter, {kBankF, 16}, 4},
      {"family 6 reducing", kOne + 1, V(6), map_v_path::area, {}, 0},
      {"family 7 at 1:1", kOne, V(7), map_v_path::family7, {}, 0},
      {"family 7 reducing", 2 * kOne, V(7), map_v_path::area, {}, 0},
      {"family 1 at 1:1", kOne, V(1), map_v_path::bilinear, {}, 0},
      {"family 1 at 2:1", 2 * kOne, V(1), map_v_path::filter, {kBankA, 32}, 3},
      {"family 2 at 1:1", kOne, V(2), map_v_path::filter, {kBankD, 16}, 2},
      {"family 2 at 2:1", 2 * kOne, V(2), map_v_path::filter, {kBankD, 32}, 5},
      {"family 3 at 1:1", kOne, V(3), map_v_path::filter, {kBankB, 16}, 1},
      {"family 4 at 1.5:1", 98304, V(4), map_v_path::filter, {kBankC, 24}, 3},
      {"family 4 at 4:1", 4 * kOne, V(4), map_v_path::filter, {kBankB, 64}, 5},
      {"8:1", 8 * kOne, V(4), map_v_path::area, {}, 0},
      {"kv 3 pushes 6:1 to area", 6 * kOne, V(5) | KV(3), map_v_path::area, {}, 0},
      {"kv -4 keeps 12:1 a filter", 12 * kOne, V(3) | KV(-4), map_v_path::filter, {kBankB, 96}, 7},
      {"family 0", kOne, V(0), map_v_path::area, {}, 0},
  };
  // clang-format on
  for (const VCase& c : cases) {
    SCOPED_TRACE(c.what);
    const map_filter_choice r = map_choose_filters(kOne, c.v_step, c.flags, kYuv);
    EXPECT_EQ(c.path, r.v_path);
    EXPECT_EQ(c.rows, r.v_rows);
    EXPECT_EQ(c.n, r.n);
  }
}

TEST(FilterChoice, OvershootMark) {
  // The mark is set if either axis can overshoot. Banks A and B alone do not set it, as the next
  // line shows.
  EXPECT_TRUE(map_choose_filters(kOne, kOne, H(5) | V(5), kYuv).overshoot);
  EXPECT_FALSE(map_choose_filters(2 * kOne, 2 * kOne, H(1) | V(3), kYuv).overshoot);
  // Chroma alone from C: family 5 at 3:1 has luma C, chroma B.
  EXPECT_TRUE(map_choose_filters(3 * kOne, kOne, H(5) | V(1), kYuv).overshoot);
  // The family7 path has no bank rows to look at, yet it must set the mark on either axis.
  EXPECT_TRUE(map_choose_filters(kOne, kOne, H(1) | V(7), kYuv).overshoot);
  EXPECT_TRUE(map_choose_filters(kOne / 2, kOne, H(7) | V(1), kYuv).overshoot);
  EXPECT_FALSE(map_choose_filters(kOne, kOne, H(1) | V(1), kYuv).overshoot);
  // At 9:1 both axes fall to area, so the requested family 5 no longer matters: the mark follows
  // the path taken, not the flags.
  EXPECT_FALSE(map_choose_filters(9 * kOne, 9 * kOne, H(5) | V(5), kYuv).overshoot);
}

// Over every step, family, widening and source kind: the chosen rows have no
// non-zero tap outside the taps their kernel reads.
TEST(FilterChoice, ChosenRowsStayInsideTheirKernels) {
  int checked = 0;
  // The range starts below zero and runs past 127, so it covers the clamp at small steps and the
  // change to area.
  for (int32_t s16 = -2; s16 <= 140; ++s16) {
    for (int family = 0; family <= 7; ++family) {
      for (int kv = -4; kv <= 3; ++kv) {
        for (int k = 0; k <= 3; ++k) {
          for (map_source_kind kind : {kYuv, kRgb}) {
            // The extra fraction is at most 3 * 997 = 2991, less than 4096, so step >> 12 is still
            // s16 while the low bits vary.
            const int32_t step = s16 * 4096 + (s16 & 3) * 997;
            const uint32_t flags = H(family) | V(family) | K(k) | KV(kv);
            const map_filter_choice c = map_choose_filters(step, step, flags, kind);
            // Looks at all 16 phases of 16 taps; lo and hi are inclusive.
            const auto inside = [](const map_row_choice& r, int lo, int hi) {
              for (int p = 0; p < 16; ++p)
                for (int t = 0; t < 16; ++t)
                  if ((t < lo || t > hi) && r.rows()[p][t] != 0) return false;
              return true;
            };
            if (c.h_path == map_h_path::filter) {
              // The horizontal window lies around taps 7 and 8 and holds 2 * ml + 2 taps. With ml
              // at 7 it is 0 to 15, the whole row, which is why m may not exceed 7.
              ASSERT_TRUE(inside(c.h_luma, 7 - c.ml, 8 + c.ml)) << s16 << " " << family << " " << k;
              // An rgbq source has an empty chroma choice, so only yuv422 has chroma rows to
              // check.
              if (kind == kYuv) {
                ASSERT_TRUE(inside(c.h_chroma, 7 - c.mc, 8 + c.mc)) << s16 << " " << family;
              }
              ASSERT_LE(c.m, 7);
              ++checked;
            }
            if (c.v_path == map_v_path::filter) {
              // The vertical window holds 2 * n taps: n = 3 allows taps 5 to 10, and n = 8 the
              // full 16.
              ASSERT_TRUE(inside(c.v_rows, 8 - c.n, 7 + c.n)) << s16 << " " << family << " " << kv;
              ASSERT_GE(c.n, 1);
              ASSERT_LE(c.n, 8);
              ++checked;
            }
          }
        }
      }
    }
  }
  // Guards against a vacuous pass if no combination reached a filter path.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace warp
