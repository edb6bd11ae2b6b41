// The driver's geometry, table choice and row walk, seen through kernels
// that only record their calls.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

#include "map_rectangle.h"
#include "recording_kernels.h"
#include "test_pictures.h"

namespace warp {
namespace {

using warp_test::Call;
using warp_test::calls;
using warp_test::only;
using warp_test::Picture;

constexpr uint32_t kArea = 0x0000, kLinear = 0x0900, kLanczos3 = 0x2D00;

struct Rect {
  float x0, y0, x1, y1;
};

map_result run(Picture& dst, Rect d, const Picture& src, Rect s, uint32_t flags, int32_t phase = 0,
               int32_t period = 1, bool slot22 = true) {
  calls().clear();
  return map_rectangle_with(warp_test::recordingKernels(slot22), &dst.img, d.x0, d.y0, d.x1, d.y1,
                            &src.img, s.x0, s.y0, s.x1, s.y1, flags, phase, period);
}

bool isRowKernel(const Call& c) { return c.table == warp_test::kColourFetch && c.slot >= 2; }

// Destination frame rows drawn, in order, from the row kernels' dst_line.
std::vector<int> drawnRows(const Picture& dst) {
  std::vector<int> rows;
  for (const Call& c : calls())
    if (isRowKernel(c)) {
      const int r = int((c.ctx.dst_line - dst.img.pixels) / dst.img.pitch);
      if (rows.empty() || rows.back() != r) rows.push_back(r);
    }
  return rows;
}

TEST(Driver, WholePixelCopyPaths) {
  Picture src(16, 8), dst(16, 8);
  // Area path: one source row of weight 0x4000 a row, one segment.
  ASSERT_EQ(map_result::drawn, run(dst, {0, 0, 16, 8}, src, {0, 0, 16, 8}, kArea));
  std::vector<Call> fetch = only(warp_test::kColourFetch);
  ASSERT_EQ(8u, fetch.size());
  for (size_t r = 0; r < fetch.size(); ++r) {
    EXPECT_EQ(kFetchArea, fetch[r].slot);
    EXPECT_EQ(0x4000, fetch[r].ctx.area_first);
    EXPECT_EQ(0, fetch[r].ctx.area_middle);
    EXPECT_EQ(0, fetch[r].ctx.area_last);
    EXPECT_EQ(src.img.pixels + r * src.img.pitch, fetch[r].ctx.src_rows[map_row_entry(0)]);
  }
  // Columns 0 and 15 lie wholly on the first and last source pixel: edge
  // spans; the interior has the rest.
  std::vector<Call> out = only(warp_test::kOutput);
  ASSERT_EQ(24u, out.size());
  EXPECT_EQ(kOutputLeftEdge, out[0].slot);
  EXPECT_EQ(0x10000, out[0].seg.left_width);
  EXPECT_EQ(kOutputRightEdge, out[1].slot);
  EXPECT_EQ(15, out[1].seg.right_col);
  EXPECT_EQ(kOutputArea, out[2].slot);
  EXPECT_EQ(0x10000, out[2].ctx.h_step);
  EXPECT_EQ(14 << 16, out[2].seg.span_width);
  // Linear path: fraction 0 both ways, the bilinear fetch copies.
  ASSERT_EQ(map_result::drawn, run(dst, {0, 0, 16, 8}, src, {0, 0, 16, 8}, kLinear));
  for (const Call& c : calls()) {
    if (c.table == warp_test::kColourFetch && c.slot >= 2) {
      EXPECT_TRUE(c.slot == kFetchBilinear || c.slot == kFetchLastRow) << c.slot;
      EXPECT_EQ(0, c.ctx.v_phase);
    }
    if (c.table == warp_test::kOutput) {
      EXPECT_EQ(kOutputLinear, c.slot);
      EXPECT_EQ(0, c.seg.src_pos & 0xFFFF);
      EXPECT_EQ(0x10000, c.ctx.h_step);
    }
  }
}

TEST(Driver, FractionalEdgesGiveCoverage) {
  Picture src(64, 64), dst(64, 64);
  ASSERT_EQ(map_result::drawn,
            run(dst, {10.25f, 10.25f, 20.75f, 20.75f}, src, {10, 10, 20, 20}, kLinear));
  EXPECT_EQ((std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}), drawnRows(dst));
  std::map<int, int32_t> cover;
  for (const Call& c : only(warp_test::kOutput)) {
    const int r = int((c.ctx.dst_line - dst.img.pixels) / dst.img.pitch);
    cover[r] = c.ctx.line_coverage;
    EXPECT_EQ(int32_t(10.25 * 65536), c.seg.span_x);
    EXPECT_EQ(10, c.seg.span_col);
    EXPECT_EQ(0xC000, c.seg.span_first);
    EXPECT_EQ(int32_t(10.5 * 65536), c.seg.span_width);  // column 20 keeps 0.75
  }
  EXPECT_EQ(0x3000, cover[10]);
  EXPECT_EQ(0x4000, cover[15]);
  EXPECT_EQ(0x3000, cover[20]);
}

TEST(Driver, NegativeOffsetMovesTheSourceNotTheStep) {
  Picture src(64, 4), dst(64, 4);
  ASSERT_EQ(map_result::drawn, run(dst, {-5, 0, 20, 4}, src, {0, 0, 25, 4}, kLinear));
  const std::vector<Call> out = only(warp_test::kOutput);
  ASSERT_FALSE(out.empty());
  const map_segment& s = out[0].seg;
  EXPECT_EQ(0, s.span_col);
  EXPECT_EQ(0x10000, out[0].ctx.h_step);
  // Column 0 shows source pixel 5: line pixel src_pos >> 16 stands for it.
  EXPECT_EQ(5, s.src_first - s.pad_left + (s.src_pos >> 16));
  EXPECT_EQ(0, s.src_pos & 0xFFFF);
}

TEST(Driver, SourceBeyondThePictureGivesEdgeSpans) {
  const int w = 32;
  Picture src(w, 4), dst(w + 20, 4);
  for (uint32_t flags : {kLinear, kLanczos3, kArea}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(map_result::drawn,
              run(dst, {0, 0, w + 20.0f, 4}, src, {-10, 0, w + 10.0f, 4}, flags));
    std::set<int> covered;
    int left = 0, right = 0;
    for (const Call& c : calls()) {
      if (isRowKernel(c)) {
        EXPECT_GE(c.seg.src_first, 0);
        EXPECT_LE(c.seg.src_end, w);
      }
      if (c.table != warp_test::kOutput || c.ctx.dst_line != dst.img.pixels) continue;
      int32_t col, first, width;
      if (c.slot == kOutputLeftEdge) {
        col = c.seg.left_col, first = c.seg.left_first, width = c.seg.left_width;
        left += width >> 16;
      } else if (c.slot == kOutputRightEdge) {
        col = c.seg.right_col, first = c.seg.right_first, width = c.seg.right_width;
        right += width >> 16;
      } else {
        col = c.seg.span_col, first = c.seg.span_first, width = c.seg.span_width;
      }
      map_span_walk walk(col, first, width);
      do EXPECT_TRUE(covered.insert(walk.col).second) << walk.col;
      while (walk.next());
    }
    EXPECT_EQ(size_t(w + 20), covered.size());
    // The outer columns repeat pixel 0 and the last pixel; how many depends
    // on the filter's reach (two pixels for Lanczos-3 at 1:1).
    EXPECT_GE(left, 8);
    EXPECT_GE(right, 7);
  }
}

TEST(Driver, PhaseAndPeriodSelectRows) {
  Picture src(8, 16), dst(8, 16);
  struct Case {
    Rect d;
    int32_t phase, period;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {{0, 0, 8, 8}, 1, 2, {1, 3, 5, 7}},
      {{0, 3, 8, 9}, 1, 2, {3, 5, 7}},  // r0 = 3: the countdown starts at 0
      {{0, 0, 8, 6}, 0, 3, {0, 3}},
      {{0, 2, 8, 6}, -1, 4, {3}},
      {{0, 0, 8, 4}, 0, 1, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(map_result::drawn, run(dst, c.d, src, {0, 0, 8, 8}, kLinear, c.phase, c.period));
    EXPECT_EQ(c.rows, drawnRows(dst)) << c.phase << "/" << c.period << " from " << c.d.y0;
  }
}

TEST(Driver, DestinationFieldRows) {
  struct Case {
    uint32_t field;
    std::vector<int> rows;
  };
  for (const Case& c : {Case{0x40, {0, 2, 4}}, Case{0x80, {1, 3}}, Case{0xC0, {0, 2, 4}}}) {
    Picture src(8, 5), dst(8, 5);
    ASSERT_EQ(map_result::drawn, run(dst, {0, 0, 8, 5}, src, {0, 0, 8, 5}, kLinear | c.field));
    EXPECT_EQ(c.rows, drawnRows(dst)) << std::hex << c.field;
  }
}

TEST(Driver, FieldPositionsAreQuarterRowsApart) {
  // Source and destination fields of one frame at 1:1: each field row reads
  // its own field's row with no fraction.
  Picture src(8, 8), dst(8, 8);
  for (uint32_t f : {0x44u, 0x88u}) {
    ASSERT_EQ(map_result::drawn, run(dst, {0, 0, 8, 8}, src, {0, 0, 8, 8}, kLinear | f));
    int r = 0;
    for (const Call& c : calls())
      if (isRowKernel(c)) {
        EXPECT_EQ(0, c.ctx.v_phase) << std::hex << f;
        EXPECT_EQ(2 * src.img.pitch, c.ctx.src_pitch);
        const int64_t row = (c.ctx.src_rows[map_row_entry(0)] - src.img.pixels) / src.img.pitch;
        EXPECT_EQ(2 * r + (f == 0x88u ? 1 : 0), row);
        ++r;
      }
    EXPECT_EQ(4, r);
  }
  // A frame destination from a top field: frame row 0 is field row 0,
  // frame row 1 lies half-way to field row 1.
  ASSERT_EQ(map_result::drawn, run(dst, {0, 0, 8, 8}, src, {0, 0, 8, 8}, kLinear | 0x04));
  std::vector<int32_t> phases;
  for (const Call& c : calls())
    if (isRowKernel(c) && c.slot == kFetchBilinear) phases.push_back(c.ctx.v_phase);
  ASSERT_GE(phases.size(), 2u);
  EXPECT_EQ(0, phases[0]);
  EXPECT_EQ(0x8000, phases[1]);
}

TEST(Driver, Refusals) {
  struct Case {
    uint8_t src_format, dst_format;
    bool src_alpha, dst_alpha;
    uint32_t flags;
    map_result want;
  };
  const Case cases[] = {
      {5, MAP_FORMAT_YUY2, false, false, 0x10000000, map_result::zero_level},
      {MAP_FORMAT_YUY2, MAP_FORMAT_YUY2, false, false, 0x10000000, map_result::zero_level},
      {MAP_FORMAT_W210, MAP_FORMAT_RGBQ, false, false, kLinear, map_result::refused_format},
      {MAP_FORMAT_YUY2, MAP_FORMAT_RGBQ, false, false, kLinear, map_result::refused_format},
      {MAP_FORMAT_RGBQ, MAP_FORMAT_YUY2, false, false, kLinear, map_result::refused_format},
      {3, MAP_FORMAT_YUY2, false, false, kLinear, map_result::refused_format},
      {10, MAP_FORMAT_YUY2, false, false, kLinear, map_result::refused_format},
      {MAP_FORMAT_YUY2, 11, false, false, kLinear, map_result::refused_format},
  };
  for (const Case& c : cases) {
    Picture src(8, 8, c.src_format, c.src_alpha), dst(8, 8, c.dst_format, c.dst_alpha);
    EXPECT_EQ(c.want, run(dst, {0, 0, 8, 8}, src, {0, 0, 8, 8}, c.flags)) << int(c.src_format);
    EXPECT_TRUE(calls().empty());
  }
  Picture src(8, 8), dst(8, 8);
  src.img.alpha_mode = 1;
  EXPECT_EQ(map_result::refused_format, run(dst, {0, 0, 8, 8}, src, {0, 0, 8, 8}, kLinear));
}

// Pairings whose kernels this library does not have yet are refused before
// anything is drawn, never run through an empty slot.
TEST(Driver, MissingKernelsRefuse) {
  struct Case {
    uint8_t src_format, dst_format;
    bool src_alpha, dst_alpha;
    uint8_t kind;
  };
  const Case cases[] = {
      // 10-bit destinations have no output groups yet.
      {MAP_FORMAT_YUY2, MAP_FORMAT_W210, false, false, 0},
      {MAP_FORMAT_W210, MAP_FORMAT_W210, false, false, 0},
      {MAP_FORMAT_W210, MAP_FORMAT_W210, true, true, 1},
      {MAP_FORMAT_YUY2, MAP_FORMAT_W210, true, false, 0},
  };
  for (const Case& c : cases) {
    Picture src(8, 8, c.src_format, c.src_alpha, c.kind), dst(8, 8, c.dst_format, c.dst_alpha);
    src.fill(200, 100, 50);
    const std::vector<uint8_t> before = dst.bytes;
    EXPECT_EQ(int32_t(map_result::refused_kernels),
              map_rectangle_status(&dst.img, 0, 0, 8, 8, &src.img, 0, 0, 8, 8, kLinear, 0, 1))
        << int(c.src_format) << " " << int(c.dst_format);
    EXPECT_EQ(before, dst.bytes);
  }
}

TEST(Driver, EmptyAndOutOfRangeCalls) {
  Picture src(8, 8), dst(8, 8);
  struct Case {
    Rect d, s;
    map_result want;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {{-10, 0, -1, 8}, {0, 0, 8, 8}, map_result::nothing_to_draw},
      {{9, 0, 12, 8}, {0, 0, 8, 8}, map_result::nothing_to_draw},
      {{4, 0, 4, 8}, {0, 0, 8, 8}, map_result::nothing_to_draw},
      {{0, 0, 8, 0}, {0, 0, 8, 8}, map_result::nothing_to_draw},
      {{0, 0, 8, 8}, {8, 0, 0, 8}, map_result::refused_arguments},
      {{0, 0, 8, 8}, {0, 0, nan, 8}, map_result::refused_range},
      // Positions and scales past 32768 pixels do not fit 16.16.
      {{0, 0, 8, 8}, {0, 0, 4.0e6f, 8}, map_result::refused_range},
      {{0, 0, 8, 8}, {5.0e4f, 0, 5.0e4f + 8, 8}, map_result::refused_range},
      {{0, 0, 8, 8}, {0, 4.0e5f, 8, 4.0e5f + 8}, map_result::refused_range},
      {{0, 0, 8, 8}, {0, 0, 8, 1.0e9f}, map_result::refused_range},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, run(dst, c.d, src, c.s, kLinear))
        << c.d.x0 << " " << c.d.x1 << " " << c.s.x0 << " " << c.s.x1 << " " << c.s.y1;
    EXPECT_TRUE(calls().empty());
  }
  Picture wide(40000, 2);
  EXPECT_EQ(map_result::refused_range, run(wide, {0, 0, 40000, 2}, src, {0, 0, 8, 8}, kLinear));
  EXPECT_EQ(map_result::refused_arguments,
            run(dst, {0, 0, 8, 8}, src, {0, 0, 8, 8}, kLinear, 0, 0));
}

TEST(Driver, HorizontalFamily7DrawsOnlyEdgeSpans) {
  Picture src(16, 4), dst(64, 4);
  // Enlarging with a row inside the source: the interior is slot 12.
  ASSERT_EQ(map_result::drawn, run(dst, {0, 0, 64, 4}, src, {0, 0, 16, 4}, 0x0700 | 0x0800));
  for (const Call& c : only(warp_test::kOutput)) EXPECT_EQ(kOutputEmpty, c.slot);
  // Reaching outside: edge spans appear.
  ASSERT_EQ(map_result::drawn, run(dst, {0, 0, 64, 4}, src, {-8, 0, 24, 4}, 0x0700 | 0x0800));
  std::set<int> slots;
  for (const Call& c : only(warp_test::kOutput)) slots.insert(c.slot);
  EXPECT_EQ((std::set<int>{kOutputLeftEdge, kOutputRightEdge, kOutputEmpty}), slots);
}

TEST(Driver, VerticalFamily7WithoutItsSlotFallsBack) {
  Picture src(8, 16, MAP_FORMAT_YUY2, true, 0), dst(8, 32);
  // The recording colour table without slot 22 stands for a source table
  // that lacks it; the alpha-plane table never has it.
  ASSERT_EQ(map_result::drawn,
            run(dst, {0, 0, 8, 32}, src, {0, 0, 8, 16}, 0x0100 | 0x3800, 0, 1, false));
  int bilinear = 0;
  for (const Call& c : calls()) {
    EXPECT_NE(kFetchFamily7, c.slot);
    if (c.table != warp_test::kOutput && c.slot == kFetchBilinear) ++bilinear;
  }
  EXPECT_GT(bilinear, 40);
  EXPECT_EQ(only(warp_test::kColourFetch).size(), only(warp_test::kSecondFetch).size());
  // With the slot: rows 3 to h - 5 take it, and the alpha plane goes
  // bilinear beside it with the fraction, not the phase.
  ASSERT_EQ(map_result::drawn, run(dst, {0, 0, 8, 32}, src, {0, 0, 8, 16}, 0x0100 | 0x3800));
  const std::vector<Call>& all = calls();
  int slot22 = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].table == warp_test::kColourFetch && all[i].slot == kFetchFamily7) {
      ++slot22;
      EXPECT_GE(all[i].ctx.src_row, 3);
      EXPECT_LE(all[i].ctx.src_row, 11);
      EXPECT_LT(all[i].ctx.v_phase, 16);
      size_t j = i + 1;
      while (j < all.size() && all[j].table == warp_test::kColourFetch) ++j;
      ASSERT_LT(j, all.size());
      EXPECT_EQ(warp_test::kSecondFetch, all[j].table);
      EXPECT_EQ(kFetchBilinear, all[j].slot);
      EXPECT_EQ(all[i].ctx.src_row, all[j].ctx.src_row);
      EXPECT_GE(all[j].ctx.v_phase, 16);  // a fraction, here never below one sixteenth
    }
  EXPECT_GT(slot22, 0);
}

TEST(Driver, FilterRowsNearTheEdges) {
  Picture src(8, 12), dst(8, 24);
  ASSERT_EQ(map_result::drawn, run(dst, {0, 0, 8, 24}, src, {0, 0, 8, 12}, kLanczos3));
  for (const Call& c : calls()) {
    if (!isRowKernel(c)) continue;
    EXPECT_EQ(map_fetch_row_slot(map_v_path::filter, 3, c.ctx.src_row, 12), c.slot);
    if (c.slot == map_fetch_edge_slot(3))
      for (int k = -2; k <= 3; ++k) {
        const int64_t row = (c.ctx.src_rows[map_row_entry(k)] - src.img.pixels) / src.img.pitch;
        EXPECT_EQ(std::clamp(c.ctx.src_row + k, 0, 11), row);
      }
  }
}

// Area weights of every row add up to one row, the last source row is never
// passed, and a rectangle starting below the last row draws from it alone.
TEST(Driver, VerticalAreaWeights) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> scale(0.05f, 1.0f), off(-3.0f, 3.0f);
  for (int i = 0; i < 60; ++i) {
    const int h = 8 + int(rng() % 40);
    Picture src(8, h), dst(8, 48);
    const float y0 = off(rng), y1 = y0 + h * scale(rng);
    ASSERT_EQ(map_result::drawn, run(dst, {0, 0.3f, 8, 47.7f}, src, {0, y0, 8, y1}, kArea));
    for (const Call& c : calls()) {
      if (!isRowKernel(c)) continue;
      EXPECT_EQ(0x4000, c.ctx.area_first + c.ctx.area_middle * c.ctx.area_full + c.ctx.area_last);
      const int64_t j = (c.ctx.src_rows[map_row_entry(0)] - src.img.pixels) / src.img.pitch;
      EXPECT_LE(j + c.ctx.area_middle + (c.ctx.area_last ? 1 : 0), h - 1);
      EXPECT_GE(j, 0);
    }
  }
  Picture src(8, 10), dst(8, 8);
  ASSERT_EQ(map_result::drawn, run(dst, {0, 0, 8, 7.5f}, src, {0, 12, 8, 40}, kArea));
  const std::vector<Call> fetch = only(warp_test::kColourFetch);
  ASSERT_EQ(8u, fetch.size());
  for (const Call& c : fetch) {
    EXPECT_EQ(0x4000, c.ctx.area_first);
    EXPECT_EQ(0, c.ctx.area_last);
    EXPECT_EQ(src.img.pixels + 9 * src.img.pitch, c.ctx.src_rows[map_row_entry(0)]);
  }
  EXPECT_EQ(0x2000, fetch.back().ctx.line_coverage);
}

// Rows needing more than 16 segments run in batches: every column is still
// drawn exactly once, and every segment fits the line buffer.
TEST(Driver, WideSourcesPlanManySegments) {
  struct Case {
    int src_w, dst_w;
    uint32_t flags;
  };
  for (const Case& c : {Case{213000, 30000, kLanczos3}, Case{300000, 300, kArea}}) {
    Picture src(c.src_w, 2), dst(c.dst_w, 1);
    ASSERT_EQ(map_result::drawn,
              run(dst, {0, 0, float(c.dst_w), 1}, src, {0, 0, float(c.src_w), 2}, c.flags));
    std::vector<int> hits(c.dst_w, 0);
    int segments = 0;
    for (const Call& call : calls()) {
      if (isRowKernel(call)) {
        ++segments;
        const map_segment& s = call.seg;
        EXPECT_LE(2 * (s.last_index + 1 + s.pad_right), 16384);
      }
      if (call.table != warp_test::kOutput) continue;
      const map_segment& s = call.seg;
      int32_t col = s.span_col, first = s.span_first, width = s.span_width;
      if (call.slot == kOutputLeftEdge)
        col = s.left_col, first = s.left_first, width = s.left_width;
      if (call.slot == kOutputRightEdge)
        col = s.right_col, first = s.right_first, width = s.right_width;
      map_span_walk walk(col, first, width);
      do ++hits[walk.col];
      while (walk.next());
    }
    EXPECT_GT(segments, kMapMaxSegments);
    for (int x = 0; x < c.dst_w; ++x) ASSERT_EQ(1, hits[x]) << x;
  }
}

}  // namespace
}  // namespace warp

namespace warp {
namespace {

// A segment whose first column lies on the last source pixel (here the
// second segment of a row one column longer than a segment holds) still
// fetches a whole pixel pair, so that its right pad has a pixel to repeat.
TEST(Driver, LastSegmentFetchesAPair) {
  const int w = 8188;
  Picture src(w, 1), dst(w + 1, 1);
  ASSERT_EQ(map_result::drawn, run(dst, {0, 0, w + 1.0f, 1}, src, {0, 0, w + 1.0f, 1}, kLinear));
  int segments = 0;
  for (const Call& c : calls()) {
    if (!isRowKernel(c)) continue;
    ++segments;
    EXPECT_LE(c.seg.src_first, w - 2);
    EXPECT_GE(c.seg.last_index, 1);
    if (c.seg.pad_right) {
      EXPECT_EQ(1, c.seg.last_index % 2);
    }
  }
  EXPECT_EQ(2, segments);
}

}  // namespace
}  // namespace warp
