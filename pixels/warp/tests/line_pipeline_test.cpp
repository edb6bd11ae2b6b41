/*
 * Checks the small decisions that set up a line of the mapping: which routine slot fetches a row,
 * which one writes interior pixels, which row pointers a kernel sees near the picture's edges, and
 * how a horizontal span splits into source columns. Slots are compared as plain numbers, so
 * reordering the slot tables needs matching changes here.
 */
#include "line_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace warp {
namespace {

struct SlotCase {
  map_v_path path;
  int32_t n, src_row, h;
  int slot;
};

// A filter reads rows src_row - (n - 1) to src_row + n. When the whole window lies inside, the
// slot is 5 + n; when it clamps entirely to the first or last row, 2 or 3; a window that clamps
// only in part takes 13 + n. For n = 3 and h = 10, row -3 reads -5 to 0, which is row 0
// throughout. family7 takes slot 22 only at rows 3 to 5 here and otherwise falls back to the
// two-row slots.
TEST(LinePipeline, FetchRowSlot) {
  using P = map_v_path;
  // clang-format off
  const SlotCase cases[] = {
      {P::area, 0, -5, 10, 4},       {P::area, 0, 20, 10, 4},
      {P::bilinear, 0, -1, 10, 2},   {P::bilinear, 0, 0, 10, 5},   {P::bilinear, 0, 8, 10, 5},
      {P::bilinear, 0, 9, 10, 3},    {P::filter, 1, -1, 10, 2},    {P::filter, 1, 0, 10, 6},
      {P::filter, 1, 8, 10, 6},      {P::filter, 1, 9, 10, 3},
      // n = 3, h = 10: inside 2..6, first row up to -3, last row from 11.
      {P::filter, 3, 2, 10, 8},      {P::filter, 3, 6, 10, 8},     {P::filter, 3, 1, 10, 16},
      {P::filter, 3, -2, 10, 16},    {P::filter, 3, -3, 10, 2},    {P::filter, 3, 7, 10, 16},
      {P::filter, 3, 10, 10, 16},    {P::filter, 3, 11, 10, 3},
      {P::filter, 8, 7, 16, 13},     {P::filter, 8, 8, 16, 21},    {P::filter, 8, -8, 16, 2},
      // A source one row high.
      {P::filter, 2, -2, 1, 2},      {P::filter, 2, -1, 1, 15},    {P::filter, 2, 0, 1, 15},
      {P::filter, 2, 1, 1, 3},       {P::bilinear, 0, 0, 1, 3},    {P::filter, 1, 0, 1, 3},
      {P::family7, 0, -1, 10, 2},    {P::family7, 0, 0, 10, 5},    {P::family7, 0, 3, 10, 22},
      {P::family7, 0, 5, 10, 22},    {P::family7, 0, 6, 10, 5},    {P::family7, 0, 9, 10, 3},
  };
  // clang-format on
  for (const SlotCase& c : cases)
    EXPECT_EQ(c.slot, map_fetch_row_slot(c.path, c.n, c.src_row, c.h))
        << int(c.path) << " n " << c.n << " row " << c.src_row << " h " << c.h;
}

// Filter slots are 4 + m: family 5 has m 2 at 1:1 and m 5 at 2:1, hence 6 and 9. Area, linear and
// family7 have slots of their own: 2, 3 and 12.
TEST(LinePipeline, InteriorOutputSlot) {
  constexpr int32_t kOne = 65536;
  struct Case {
    int32_t h_step;
    uint32_t flags;
    int slot;
  };
  for (Case c :
       {Case{kOne, 0x000, 2}, Case{kOne, 0x100, 3}, Case{kOne, 0x500, 6}, Case{2 * kOne, 0x500, 9},
        Case{kOne / 2, 0x600, 7}, Case{kOne / 2, 0x700, 12}, Case{kOne, 0x300, 4}})
    EXPECT_EQ(c.slot, map_output_interior_slot(
                          map_choose_filters(c.h_step, kOne, c.flags, map_source_kind::yuv422)))
        << std::hex << c.flags;
}

TEST(LinePipeline, EdgeRowsAreClamped) {
  uint8_t pixels[4 * 8] = {};
  uint8_t alpha[4 * 16] = {};
  map_line_context ctx{};
  // Centre row 1, n 3 and height 4 ask for rows -1 to 4, which clamp to 0 to 3. The pitches are in
  // bytes, also for the 16-bit alpha rows.
  map_fill_edge_rows(&ctx, pixels, 8, alpha, 16, 1, 3, 4);
  const int expectRow[] = {0, 0, 1, 2, 3, 3};  // k = -2 .. 3
  for (int k = -2; k <= 3; ++k) {
    EXPECT_EQ(pixels + 8 * expectRow[k + 2], ctx.src_rows[map_row_entry(k)]) << k;
    EXPECT_EQ(reinterpret_cast<uint16_t*>(alpha + 16 * expectRow[k + 2]),
              ctx.src_alpha_rows[map_row_entry(k)]);
  }
  // Entries outside 1 - n to n keep the null from the zeroed context, so the fill must not write
  // past its window.
  EXPECT_EQ(nullptr, ctx.src_rows[map_row_entry(-3)]);
  EXPECT_EQ(nullptr, ctx.src_rows[map_row_entry(4)]);
}

// Positions and coverage are 16.16, and the coverages of a span add up to its width: 0x8000 +
// 0x10000 + 0x8000 = 0x20000.
TEST(LinePipeline, SpanColumns) {
  struct Case {
    int32_t x, width;
    std::vector<std::pair<int32_t, int32_t>> columns;  // column, coverage
  };
  const Case cases[] = {
      {0x18000, 0x28000, {{1, 0x8000}, {2, 0x10000}, {3, 0x10000}}},
      {0x18000, 0x20000, {{1, 0x8000}, {2, 0x10000}, {3, 0x8000}}},
      {0x30000, 0x10000, {{3, 0x10000}}},
      {0x34000, 0x2000, {{3, 0x2000}}},
      {0x3C000, 0x5000, {{3, 0x4000}, {4, 0x1000}}},
  };
  for (const Case& c : cases) {
    // A span that ends inside its first column covers only its width: at 0x34000 the column has
    // 0xC000 left, but the width 0x2000 wins.
    const int32_t first = std::min(0x10000 - (c.x & 0xFFFF), c.width);
    map_span_walk w(c.x >> 16, first, c.width);
    // The walk already stands on the first column when built, so that column is recorded before
    // next() is called.
    std::vector<std::pair<int32_t, int32_t>> got{{w.col, w.coverage}};
    while (w.next()) got.push_back({w.col, w.coverage});
    EXPECT_EQ(c.columns, got) << std::hex << c.x << " " << c.width;
  }
}

}  // namespace
}  // namespace warp
