// Multi-source mapping: the pieces it hands to the driver (through
// recording kernels), the refusals of bad arguments, and tiled pictures
// against the same picture in one piece.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "multisrc_map.h"
#include "recording_kernels.h"
#include "test_pictures.h"

namespace warp {
namespace {

using warp_test::calls;
using warp_test::Picture;

// kLinear is the default family of multi(), so the piece tests run through it.
// TilesMatchOnePicture takes the other two families and combines each with kAccumulate.
constexpr uint32_t kArea = 0x0000, kLinear = 0x0900, kLanczos3 = 0x2D00, kAccumulate = 0x10;
// Stands for "as many as the list holds": multi() replaces it by the length of its list. Other
// counts, 0 and -3 among them, reach the driver as given, which the bad-argument cases rely on.
constexpr int32_t kAllTiles = 1 << 30;

// Holds a borrowed pointer that is compared by address, so the Pictures must outlive the pieces
// and keep their byte buffers in place.
struct Piece {
  const uint8_t* tile;  // the tile's pixels
  // Half open: 0 and 50 mean columns 0 to 49, and two pieces that meet have equal end_col and
  // first_col.
  int32_t first_col, end_col;
};

// The destination columns each piece drew, told by the interior and edge
// spans of the output calls, and the tile its row kernels read.
std::vector<Piece> pieces(const std::vector<const Picture*>& tiles) {
  std::vector<Piece> out;
  // Output calls do not name their tile, so the tile found at the latest fetch is carried forward
  // to the output calls recorded after it.
  const uint8_t* current = nullptr;
  for (const auto& c : calls()) {
    if (c.table == warp_test::kColourFetch && c.slot >= 2) {
      // The first row entry is enough to tell the tile: its address is looked up in the byte range
      // of each picture. A row outside all of them leaves the previous tile in force.
      const uint8_t* row = c.ctx.src_rows[map_row_entry(0)];
      for (const Picture* t : tiles)
        if (row >= t->bytes.data() && row < t->bytes.data() + t->bytes.size())
          current = t->bytes.data();
      continue;
    }
    if (c.table != warp_test::kOutput) continue;
    int32_t col, width, first;
    // Each kind of output call has its own column, width and first-column share in the segment, so
    // the slot decides which three fields count.
    if (c.slot == kOutputLeftEdge)
      col = c.seg.left_col, width = c.seg.left_width, first = c.seg.left_first;
    else if (c.slot == kOutputRightEdge)
      col = c.seg.right_col, width = c.seg.right_width, first = c.seg.right_first;
    else
      col = c.seg.span_col, width = c.seg.span_width, first = c.seg.span_first;
    // Widths are 16.16 and `first` is the part inside the first column; the rest is rounded up to
    // whole columns. From column 0 with width 50 and first 1.0, 49 remain and the end is 50. With
    // width equal to first, nothing remains and the end is col + 1.
    const int32_t end = col + 1 + (width - first + 0xFFFF) / 0x10000;
    if (out.empty() || out.back().tile != current || c.ctx.dst_line != calls()[0].ctx.dst_line) {
      // Spans of one tile that follow each other merge, on another line too. A change of tile
      // starts a new piece, so the order A, B, A gives three pieces, not two.
      if (!out.empty() && out.back().tile == current) {
        out.back().first_col = std::min(out.back().first_col, col);
        out.back().end_col = std::max(out.back().end_col, end);
        continue;
      }
      out.push_back({current, col, end});
    } else {
      // Minimum and maximum make the result independent of the order in which edge and interior
      // spans were recorded.
      out.back().first_col = std::min(out.back().first_col, col);
      out.back().end_col = std::max(out.back().end_col, end);
    }
  }
  return out;
}

// Maps a strip one row high, so x alone decides the pieces. The call log is shared by all tests
// and is emptied first; a following pieces() therefore sees this mapping only.
map_result multi(Picture& dst, double dx0, double dx1, const std::vector<const Picture*>& tiles,
                 double sx0, double sx1, uint32_t flags = kLinear, int32_t count = kAllTiles) {
  calls().clear();
  std::vector<const map_image*> t;
  for (const Picture* p : tiles) t.push_back(&p->img);
  return multisrc_map_rectangle_with(warp_test::recordingKernels(), &dst.img, dx0, 0, dx1, 1,
                                     t.data(), count == kAllTiles ? int32_t(t.size()) : count, sx0,
                                     0, sx1, 1, flags, 0, 1);
}

// img.x sets where the tile lies in source coordinates: tile(100, 100) covers source columns 100
// to 199.
Picture tile(int32_t x, int32_t w) {
  Picture p(w, 1, MAP_FORMAT_RGBQ);
  p.img.x = x;
  return p;
}

TEST(Multisrc, PiecesOfTwoTiles) {
  Picture dst(100, 1, MAP_FORMAT_RGBQ);
  const Picture a = tile(0, 100), b = tile(100, 100);
  // Source 50..150 goes to 0..100 at 1:1, so the tile border at source 100 must fall on
  // destination column 50.
  ASSERT_EQ(map_result::drawn, multi(dst, 0, 100, {&a, &b}, 50, 150));
  const auto p = pieces({&a, &b});
  // An ASSERT, because the lines below index p[0] and p[1] and must not run on a shorter list.
  ASSERT_EQ(2u, p.size());
  EXPECT_EQ(a.bytes.data(), p[0].tile);
  EXPECT_EQ(0, p[0].first_col);
  EXPECT_EQ(50, p[0].end_col);
  EXPECT_EQ(b.bytes.data(), p[1].tile);
  EXPECT_EQ(50, p[1].first_col);
  EXPECT_EQ(100, p[1].end_col);
  // The first piece reads its tile from pixel 50 on (whole-pixel linear).
  for (const auto& c : calls())
    if (c.table == warp_test::kOutput && c.seg.span_width != 0 && c.seg.span_col < 50) {
      // An upper bound only: a span may start reading left of pixel 50, but not right of it.
      EXPECT_LE(c.seg.src_first, 50);
    }
}

TEST(Multisrc, SkipsOutsideAndTouchingTiles) {
  Picture dst(100, 1, MAP_FORMAT_RGBQ);
  // The wanted source range is 0..100. `touching` ends exactly at 0 and `after` begins exactly at
  // 100, so each shares a border with the range but no pixel, and neither may produce a piece.
  const Picture before = tile(-300, 100), touching = tile(-100, 100), a = tile(0, 100),
                after = tile(100, 50);
  ASSERT_EQ(map_result::drawn, multi(dst, 0, 100, {&before, &touching, &a, &after}, 0, 100));
  const auto p = pieces({&before, &touching, &a, &after});
  ASSERT_EQ(1u, p.size());
  EXPECT_EQ(a.bytes.data(), p[0].tile);
}

TEST(Multisrc, DestinationStartingLeftOfZero) {
  Picture dst(100, 1, MAP_FORMAT_RGBQ);
  const Picture a = tile(0, 60), b = tile(60, 60);
  // At 1:1 with the destination starting at -20, source x lands on x - 20. Tile a covers -20..40,
  // of which 0..40 is left after clipping, and tile b covers 40..100.
  ASSERT_EQ(map_result::drawn, multi(dst, -20, 100, {&a, &b}, 0, 120));
  const auto p = pieces({&a, &b});
  ASSERT_EQ(2u, p.size());
  EXPECT_EQ(0, p[0].first_col);
  EXPECT_EQ(40, p[0].end_col);
  EXPECT_EQ(40, p[1].first_col);
  for (const auto& c : calls())
    if (c.table == warp_test::kOutput) {
      // The clipped columns -20 to -1 must be gone before a kernel is called. The interior column
      // is checked on every output call, the edge slots included.
      EXPECT_GE(c.seg.span_col, 0);
    }
}

TEST(Multisrc, BadArgumentsDrawNothing) {
  Picture dst(100, 1, MAP_FORMAT_RGBQ);
  const Picture a = tile(0, 100);
  const double nan = std::numeric_limits<double>::quiet_NaN(),
               inf = std::numeric_limits<double>::infinity();
  struct Case {
    double dx0, dx1, sx0, sx1;
    int32_t count;
    map_result want;
  };
  // Finite ranges can fail too. 1e300..1e301 is in order but misses the tile, so nothing is drawn.
  // In the last case both ranges are in order, but the scale 1e300 / 1e-300 is beyond the range of
  // a double, hence the range refusal.
  const Case cases[] = {
      {0, 100, 0, 100, 0, map_result::nothing_to_draw},
      {0, 100, 0, 100, -3, map_result::nothing_to_draw},
      {nan, 100, 0, 100, 1, map_result::refused_range},
      {0, inf, 0, 100, 1, map_result::refused_range},
      {0, 100, -inf, 100, 1, map_result::refused_range},
      {100, 0, 0, 100, 1, map_result::refused_arguments},
      {0, 100, 100, 100, 1, map_result::refused_arguments},
      {0, 100, 1e300, 1e301, 1, map_result::nothing_to_draw},
      {-1e9, -1e8, 0, 100, 1, map_result::nothing_to_draw},
      {0, 1e-300, 0, 1e300, 1, map_result::refused_range},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, multi(dst, c.dx0, c.dx1, {&a}, c.sx0, c.sx1, kLinear, c.count))
        << c.dx0 << " " << c.dx1 << " " << c.sx0 << " " << c.sx1 << " " << c.count;
    // multi() empties the log at its start, so a recorded call here belongs to this very case.
    EXPECT_TRUE(calls().empty());
  }
  // The calls below go to the driver directly and not through multi(), so the log is emptied by
  // hand; the one check at the end then covers all three.
  calls().clear();
  // With a count of 2 the null second entry must refuse the whole call, although the first tile is
  // good. The last call passes a count of 1, which leaves the null destination as its only bad
  // argument.
  const map_image* null_tile[2] = {&a.img, nullptr};
  EXPECT_EQ(map_result::refused_arguments,
            multisrc_map_rectangle_with(warp_test::recordingKernels(), &dst.img, 0, 0, 100, 1,
                                        null_tile, 2, 0, 0, 100, 1, kLinear, 0, 1));
  EXPECT_EQ(map_result::refused_arguments,
            multisrc_map_rectangle_with(warp_test::recordingKernels(), &dst.img, 0, 0, 100, 1,
                                        nullptr, 1, 0, 0, 100, 1, kLinear, 0, 1));
  EXPECT_EQ(map_result::refused_arguments,
            multisrc_map_rectangle_with(warp_test::recordingKernels(), nullptr, 0, 0, 100, 1,
                                        null_tile, 1, 0, 0, 100, 1, kLinear, 0, 1));
  EXPECT_TRUE(calls().empty());
}

// Real kernels: a tile of another format is refused and reported while the
// other tile is still drawn; zero-size tiles and destinations, odd strides.
TEST(Multisrc, RefusedTileAndEmptyPictures) {
  Picture dst(40, 4, MAP_FORMAT_RGBQ);
  Picture a(20, 4, MAP_FORMAT_RGBQ), b(20, 4, MAP_FORMAT_YUY2);
  a.img.x = 0;
  b.img.x = 20;
  // A weighted mean of equal bytes is that byte again, so the area filter must give exactly 200
  // wherever this tile is drawn.
  for (auto& x : a.bytes) x = 200;
  // The refused tile comes first: a driver that stopped at the first refusal would leave the good
  // tile undrawn and fail the check for 200.
  const map_image* tiles[2] = {&b.img, &a.img};
  EXPECT_EQ(
      int32_t(map_result::refused_format),
      multisrc_map_rectangle_status(&dst.img, 0, 0, 40, 4, tiles, 2, 0, 0, 40, 4, kArea, 0, 1));
  for (int x = 0; x < 20; ++x) EXPECT_EQ(200, dst.row(1)[4 * x]) << x;
  for (int x = 20; x < 40; ++x) EXPECT_EQ(0, dst.row(1)[4 * x]) << x;

  Picture empty_tile(0, 0, MAP_FORMAT_RGBQ);
  const map_image* e[1] = {&empty_tile.img};
  EXPECT_EQ(int32_t(map_result::nothing_to_draw),
            multisrc_map_rectangle_status(&dst.img, 0, 0, 40, 4, e, 1, 0, 0, 40, 4, kArea, 0, 1));
  // A destination of no size, with guard bytes around a one-pixel buffer.
  std::vector<uint8_t> guard(64, 0xA5);
  // The copy keeps the other fields of dst; only the size and the pixel pointer change. With the
  // pointer in the middle, 32 guard bytes lie on either side of it.
  map_image none = dst.img;
  none.width = 0;
  none.height = 0;
  none.pixels = guard.data() + 32;
  const map_image* t1[1] = {&a.img};
  // Any status but `drawn` will do; what matters is that no guard byte changes.
  EXPECT_NE(int32_t(map_result::drawn),
            multisrc_map_rectangle_status(&none, 0, 0, 40, 4, t1, 1, 0, 0, 20, 4, kArea, 0, 1));
  for (uint8_t g : guard) EXPECT_EQ(0xA5, g);
}

// Two tiles of 100 against one picture of 200 at a fractional scale, over
// black in accumulate mode, so that the column the two pieces share adds
// up to one.
TEST(Multisrc, TilesMatchOnePicture) {
  Picture whole(200, 8, MAP_FORMAT_RGBQ);
  // The sine stays within 28 to 228, so the source itself holds no clipped values, and the x % 4
  // term gives the four channels different phases.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 800; ++x)
      whole.row(y)[x] = uint8_t(128 + 100 * std::sin(x * 0.013 + y * 0.4 + (x % 4)));
  Picture left(100, 8, MAP_FORMAT_RGBQ), right(100, 8, MAP_FORMAT_RGBQ);
  right.img.x = 100;
  for (int y = 0; y < 8; ++y) {
    // 400 bytes are 100 pixels of four bytes. Copying row by row keeps the result independent of
    // how each picture spaces its rows.
    std::copy_n(whole.row(y), 400, left.row(y));
    std::copy_n(whole.row(y) + 400, 400, right.row(y));
  }
  for (uint32_t family : {kArea, kLanczos3}) {
    const bool area = family == kArea;
    // The area family reduces at an arbitrary offset; the tap family
    // enlarges at a scale whose 16.16 step is exact, so that both pieces
    // sample at the very positions the whole picture does.
    const double dw = area ? 137.0 : 256.0, d0 = area ? 3.3 : 0.0;
    Picture a(300, 8, MAP_FORMAT_RGBQ), b(300, 8, MAP_FORMAT_RGBQ);
    const map_image* one[1] = {&whole.img};
    const map_image* two[2] = {&left.img, &right.img};
    ASSERT_EQ(0, multisrc_map_rectangle_status(&a.img, d0, 0, d0 + dw, 8, one, 1, 0, 0, 200, 8,
                                               family | kAccumulate | 0x20, 0, 1));
    ASSERT_EQ(0, multisrc_map_rectangle_status(&b.img, d0, 0, d0 + dw, 8, two, 2, 0, 0, 200, 8,
                                               family | kAccumulate | 0x20, 0, 1));
    const double seam = d0 + dw / 2;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 300; ++x)
        for (int k = 0; k < 4; ++k) {
          const int va = a.row(y)[4 * x + k], vb = b.row(y)[4 * x + k];
          // The area family may differ by one anywhere. The tap family has its seam at 128, so
          // columns 120 to 135 may differ by one and the others must be equal.
          if (area || std::fabs(x + 0.5 - seam) <= 8)
            ASSERT_NEAR(va, vb, 1) << family << " " << x;
          else
            ASSERT_EQ(va, vb) << "family " << family << " x " << x << " y " << y;
        }
  }
}

}  // namespace
}  // namespace warp
