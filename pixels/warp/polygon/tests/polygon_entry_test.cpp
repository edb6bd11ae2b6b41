// The polygon mapping entry: slot choice, kernel choice, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "plat/dbg_out.h"
#include "poly_pictures.h"
#include "recording_texels.h"

namespace warp::test {
namespace {

// w is 1 here, so a quad built from these vertices is affine until a test changes it.
map_polygon_vertex vtx(float sx, float sy, float dx, float dy) { return {sx, sy, 1, dx, dy}; }

TEST(PolygonSlot, ChoiceFromTheScale) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct row {
    const char* name;
    std::vector<map_polygon_vertex> v;
    map_polygon_flags flags;
    double vf;
    int32_t src_w, src_h;
    // Apart from the zeros of slot 0, the expected drops are 120 plus whole multiples of 65536:
    // 65656 holds one, 131192 two, 196728 three and 458872 seven. A longer reduction along an axis
    // takes a larger drop there.
    int32_t slot, umax_drop, vmax_drop;
  };
  // vf scales the source rows before the ratio is taken. Quartering in a field has 1080 / 270 = 4
  // across but 1080 × 0.5 / 270 = 2 down, hence a drop of three whole steps against one. In the
  // row before it, 540 source rows meet 1080 lines, which is no reduction at all.
  const row rows[] = {
      {"1:1", rect_quad(0, 0, 64, 48, 0, 0, 64, 48), 0x20, 1.0, 64, 48, 1, 120, 120},
      {"halving", rect_quad(0, 0, 128, 96, 0, 0, 64, 48), 0x20, 1.0, 128, 96, 12, 65656, 65656},
      {"720 to 1920", rect_quad(0, 0, 720, 480, 0, 0, 1920, 1080), 0x20, 1.0, 720, 480, 1, 120,
       120},
      {"field halves Vs", rect_quad(0, 0, 1920, 1080, 0, 0, 1920, 1080), 0x24, 0.5, 1920, 540, 1,
       120, 120},
      {"quartering in a field", rect_quad(0, 0, 1080, 1080, 0, 0, 270, 270), 0x24, 0.5, 1080, 540,
       14, 196728, 65656},
      {"turned 90 degrees",
       {vtx(0, 0, 50, 0), vtx(100, 0, 50, 100), vtx(100, 50, 0, 100), vtx(0, 50, 0, 0)},
       0x20,
       1.0,
       100,
       50,
       1,
       120,
       120},
      {"turned -90 degrees",
       {vtx(0, 0, 0, 100), vtx(100, 0, 0, 0), vtx(100, 50, 50, 0), vtx(0, 50, 50, 100)},
       0x20,
       1.0,
       100,
       50,
       1,
       120,
       120},
      {"point sampling", rect_quad(0, 0, 640, 480, 0, 0, 64, 48), 0x21, 1.0, 640, 480, 0, 0, 0},
      {"nan ratio",
       {vtx(nan, 0, 0, 0), vtx(1, 0, 10, 0), vtx(1, 1, 10, 10)},
       0x20,
       1.0,
       64,
       48,
       1,
       120,
       120},
      {"reduction by 8", rect_quad(0, 0, 512, 384, 0, 0, 64, 48), 0x20, 1.0, 512, 384, 20, 458872,
       196728},
      {"tiny source falls back", rect_quad(0, 0, 512, 384, 0, 0, 64, 48), 0x20, 1.0, 4, 3, 13,
       131192, 65656},
      {"one texel: nearest", rect_quad(0, 0, 1, 1, 0, 0, 64, 48), 0x20, 1.0, 1, 1, 0, 0, 0},
  };
  // The tiny source uses the same quad as the reduction by 8, so only the 4 x 3 texels move it
  // from slot 20 to slot 13, whose smaller drops still fit that size. Bit 0 of the flags gives
  // slot 0 even at a 10:1 reduction, and a NaN ratio must still end in a valid slot, the one-texel
  // box.
  for (const row& r : rows) {
    const map_polygon_slot_choice c = map_polygon_choose_slot(
        r.v.data(), static_cast<int32_t>(r.v.size()), r.flags, r.vf, 0.0, r.src_w, r.src_h);
    EXPECT_EQ(c.slot, r.slot) << r.name;
    EXPECT_EQ(c.umax_drop, r.umax_drop) << r.name;
    EXPECT_EQ(c.vmax_drop, r.vmax_drop) << r.name;
  }
}

// A source rectangle of sw x sh mapped onto a destination box of dw x dh
// turned by quarter turns: at one quarter turn the source's rows run down
// the destination's columns, so a dw x dh box turned once is dh wide.
std::vector<map_polygon_vertex> turned_quad(float sw, float sh, float dw, float dh, int quarters) {
  const float sx[4] = {0, sw, sw, 0}, sy[4] = {0, 0, sh, sh};
  std::vector<map_polygon_vertex> q;
  for (int i = 0; i < 4; ++i) {
    // The corner's place in the unturned box; the switch then turns it and shifts it back so that
    // the box starts at 0 again. For 100 x 50 turned once, corner (100, 50) goes to (50 - 50, 100)
    // = (0, 100).
    const float x = sx[i] / sw * dw, y = sy[i] / sh * dh;
    float tx = x, ty = y;
    switch (quarters & 3) {
      case 1:
        tx = dh - y, ty = x;
        break;
      case 2:
        tx = dw - x, ty = dh - y;
        break;
      case 3:
        tx = y, ty = dw - x;
        break;
    }
    // The offset moves all corners alike, so it changes no scale and must not change the choice.
    q.push_back(vtx(sx[i], sy[i], 10 + tx, 20 + ty));
  }
  return q;
}

// The scale analysis turns the source into the destination's direction
// before it measures: a turned map with the same scale both ways picks the
// box of the same map unturned, never the one its destination's axis
// extents would suggest.
TEST(PolygonSlot, TurnedMapsChooseAsUnturned) {
  struct row {
    float sw, sh, dw, dh;
  };
  // Each row needs sw / dw equal to sh / dh, such as 90 / 60 = 60 / 40 = 1.5. With unequal scales
  // a turned map could rightly take another box and the comparison would mean nothing.
  const row rows[] = {{100, 50, 100, 50}, {128, 96, 64, 48},      {300, 150, 100, 50},
                      {90, 60, 60, 40},   {720, 480, 1920, 1280}, {512, 384, 64, 48}};
  for (const row& r : rows) {
    // The unturned map sets the expected choice. The source size passed is square and larger than
    // every rectangle in the rows, so neither a turn nor the fallback for tiny sources can change
    // the result.
    const auto flat = turned_quad(r.sw, r.sh, r.dw, r.dh, 0);
    const map_polygon_slot_choice want =
        map_polygon_choose_slot(flat.data(), 4, 0x20, 1.0, 0.0, 1024, 1024);
    for (int quarters = 1; quarters < 4; ++quarters) {
      const auto q = turned_quad(r.sw, r.sh, r.dw, r.dh, quarters);
      const map_polygon_slot_choice c =
          map_polygon_choose_slot(q.data(), 4, 0x20, 1.0, 0.0, 1024, 1024);
      EXPECT_EQ(c.slot, want.slot) << r.sw << "x" << r.sh << " turned " << quarters;
      EXPECT_EQ(c.umax_drop, want.umax_drop) << r.sw << "x" << r.sh << " turned " << quarters;
      EXPECT_EQ(c.vmax_drop, want.vmax_drop) << r.sw << "x" << r.sh << " turned " << quarters;
    }
  }
  // The 1:1 quarter turn on its own: the one-texel box.
  const auto turn = turned_quad(100, 50, 100, 50, 1);
  EXPECT_EQ(map_polygon_choose_slot(turn.data(), 4, 0x20, 1.0, 0.0, 100, 50).slot, 1);
  // Measured along the destination's axes instead, that turn would look
  // like a 2:1 reduction one way: the case the turn must not be read as.
  const auto axes = turned_quad(100, 50, 50, 100, 0);
  // The counter-check: 100 onto 50 across really is a 2:1 reduction and must leave slot 1. Without
  // it, a choice that gave slot 1 to every map of this size would pass the line above.
  EXPECT_NE(map_polygon_choose_slot(axes.data(), 4, 0x20, 1.0, 0.0, 100, 50).slot, 1);
}

// Global because the sink is a plain function with no context argument to carry a list.
std::vector<std::string> g_lines;
void capture(const char* text, int32_t) { g_lines.push_back(text); }

// Collects the screen lines for as long as it lives. The destructor takes the sink out even when
// an ASSERT leaves the test early, so later tests do not write into this list. Made inside a loop,
// it gives each row an empty list.
struct sink_guard {
  sink_guard() {
    g_lines.clear();
    dbg_reset_for_test();
    dbg_set_screen_sink(capture);
  }
  ~sink_guard() { dbg_set_screen_sink(nullptr); }
};

struct refusal_row {
  uint8_t src_format;
  bool src_alpha;
  uint8_t dst_format;
  bool dst_alpha;
  // The rows with 0x30 are the tiling ones; 0x20 is the same request without tiling.
  map_polygon_flags flags;
  map_result result;
  const char* text;  // the screen line, or null for none
};

// Format numbers without a case here, such as 0, 5 and 12 in the refusal rows, get 4 bytes so that
// the picture still has a buffer and a pitch, and the refusal can only come from the format.
int32_t bpp(uint8_t f) {
  switch (f) {
    case MAP_FORMAT_YUY2:
    case MAP_FORMAT_WORD:
      return 2;
    case MAP_FORMAT_POLY10:
    case MAP_FORMAT_POLY11:
      return 8;
    default:
      return 4;
  }
}

TEST(PolygonEntry, RefusalsPrintTheirTextAndLeaveTheDestination) {
  const refusal_row rows[] = {
      {1, false, 1, false, 0x30, map_result::refused_format,
       "RGBQ -> RGBQ with tiling is not supported."},
      {1, true, 1, false, 0x30, map_result::refused_format,
       "RGBQ + alpha -> RGBQ with tiling is not supported."},
      {2, false, 2, false, 0x30, map_result::refused_format,
       "YUY2 -> YUY2 with tiling is not supported."},
      {2, true, 2, false, 0x30, map_result::refused_format,
       "YUY2 + alpha -> YUY2 with tiling is not supported."},
      {6, false, 6, false, 0x30, map_result::refused_format,
       "W210 -> W210 with tiling is not supported."},
      {6, true, 6, false, 0x30, map_result::refused_format,
       "W210 + alpha -> W210 with tiling is not supported."},
      {3, false, 3, false, 0x30, map_result::refused_format,
       "map:tile word to word is not supported"},
      {3, false, 3, true, 0x20, map_result::refused_format,
       "map:overlay word to word + w12b is not supported"},
      {5, false, 2, false, 0x20, map_result::refused_format, "source texture is not supported."},
      {0, false, 2, false, 0x20, map_result::refused_format, "source texture is not supported."},
      {12, false, 2, false, 0x20, map_result::refused_format, "source texture is not supported."},
      // No kernels for these pairs, and no text either.
      {3, true, 3, true, 0x30, map_result::refused_format, nullptr},
      {10, false, 2, false, 0x20, map_result::refused_format, nullptr},
      {11, false, 1, false, 0x20, map_result::refused_format, nullptr},
      // 4-byte pixels into 2-byte rows.
      {1, false, 2, false, 0x20, map_result::refused_format, nullptr},
      {2, false, 3, false, 0x20, map_result::refused_format, nullptr},
  };
  // Covers the whole picture at 1:1, so a pair that slipped past the refusal would reach the texel
  // kernels.
  const auto quad = rect_quad(0, 0, 16, 8, 0, 0, 16, 8);
  for (const refusal_row& r : rows) {
    sink_guard sink;
    poly_picture src(16, 8, r.src_format, bpp(r.src_format), r.src_alpha);
    poly_picture dst(16, 8, r.dst_format, bpp(r.dst_format), r.dst_alpha);
    // A filled destination also shows writes of 0, which a fresh, zeroed picture would hide.
    for (auto& b : dst.pixels) b = 0x5A;
    const auto before = dst.pixels;
    // The call list is shared by the tests, so it is emptied before each call that is judged by
    // it.
    texel_calls().clear();
    const map_result got =
        map_polygon_with(recording_kernels(), &dst.img, &src.img, quad.data(), 4, r.flags, 0, 1);
    EXPECT_EQ(got, r.result) << int(r.src_format) << " -> " << int(r.dst_format);
    if (r.text)
      EXPECT_EQ(g_lines, std::vector<std::string>{r.text});
    else
      EXPECT_TRUE(g_lines.empty()) << int(r.src_format);
    EXPECT_EQ(dst.pixels, before);
    EXPECT_TRUE(texel_calls().empty());
  }
}

TEST(PolygonEntry, EmptyPolygonsAndCancellingEdges) {
  sink_guard sink;
  poly_picture src(16, 8, 5, 4, false);
  poly_picture dst(16, 8, 2, 2, false);
  // Two vertices: the edges cancel, yet the format is still judged.
  const map_polygon_vertex two[] = {vtx(0, 0, 1, 1), vtx(8, 8, 9, 7)};
  // The edge from the first vertex to the second and the one back lie on each other. The edge
  // table counts cancelled edges as accepted, so the polygon is not taken for an empty one and the
  // format check is still reached.
  EXPECT_EQ(map_polygon_with(recording_kernels(), &dst.img, &src.img, two, 2, 0x20, 0, 1),
            map_result::refused_format);
  EXPECT_EQ(g_lines, std::vector<std::string>{"source texture is not supported."});
  // Above the picture: nothing to draw and nothing printed.
  g_lines.clear();
  // The source still has the refused format 5. The empty log therefore shows the order: a polygon
  // with no line inside the picture ends the call before the formats are judged.
  const auto above = rect_quad(0, 0, 16, 8, 0, -20, 16, -10);
  EXPECT_EQ(map_polygon_with(recording_kernels(), &dst.img, &src.img, above.data(), 4, 0x20, 0, 1),
            map_result::nothing_to_draw);
  EXPECT_TRUE(g_lines.empty());
  // A supported pair whose two edges cancel draws nothing.
  poly_picture y2(16, 8, 2, 2, false);
  texel_calls().clear();
  // The result is drawn although no kernel ran, so a caller cannot take it as a sign that pixels
  // changed.
  EXPECT_EQ(map_polygon_with(recording_kernels(), &dst.img, &y2.img, two, 2, 0x20, 0, 1),
            map_result::drawn);
  EXPECT_TRUE(texel_calls().empty());
}

TEST(PolygonEntry, UnsafeArgumentsAreRefused) {
  sink_guard sink;
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  poly_picture src(16, 8, 1, 4, false);
  poly_picture dst(16, 8, 1, 4, false);
  // One more than the 30 edges the edge table has room for.
  std::vector<map_polygon_vertex> many(31, vtx(0, 0, 1, 1));
  const auto quad = rect_quad(0, 0, 16, 8, 0, 0, 16, 8);
  // Takes the vertices by value and the count apart from them, so a call can pass a count of 0
  // with a full list behind it.
  auto with = [&](std::vector<map_polygon_vertex> v, int32_t count, int32_t period,
                  map_polygon_flags flags = 0x20) {
    return map_polygon_with(recording_kernels(), &dst.img, &src.img, v.data(), count, flags, 0,
                            period);
  };
  EXPECT_EQ(with(many, 31, 1), map_result::refused_arguments);
  EXPECT_EQ(with(quad, 4, 0), map_result::refused_arguments);
  EXPECT_EQ(with(quad, 4, -3), map_result::refused_arguments);
  // A count of 0 is an empty polygon, not a wrong argument, unlike 31 vertices or a period below
  // 1.
  EXPECT_EQ(with(quad, 0, 1), map_result::nothing_to_draw);
  // 3.0e9 is finite but lies beyond the 32-bit range, whose top is 2147483647, so testing for NaN
  // and infinity alone would let it through. Each check starts from a fresh copy of the quad, so
  // just one value is bad at a time.
  for (float bad : {nan, inf, -inf, 3.0e9f}) {
    auto v = quad;
    v[2].dst_y = bad;
    EXPECT_EQ(with(v, 4, 1), map_result::refused_range) << bad;
    v = quad;
    v[1].dst_x = bad;
    EXPECT_EQ(with(v, 4, 1), map_result::refused_range) << bad;
    v = quad;
    v[1].src_x = bad;
    EXPECT_EQ(with(v, 4, 1), map_result::refused_range) << bad;
  }
  auto v = quad;
  v[3].w = nan;
  EXPECT_EQ(with(v, 4, 1), map_result::refused_range);
  // A source alpha plane needs the intermediate lines: 8192 pixels at most.
  poly_picture wide(8200, 1, 1, 4, false);
  poly_picture asrc(16, 8, 1, 4, true);
  // Spans all 8200 pixels, 8 over the limit. Only the source's alpha plane sets this call apart
  // from the one below that draws.
  const auto wide_quad = rect_quad(0, 0, 16, 8, 0, 0, 8200, 1);
  EXPECT_EQ(
      map_polygon_with(recording_kernels(), &wide.img, &asrc.img, wide_quad.data(), 4, 0x20, 0, 1),
      map_result::refused_range);
  // Without intermediate lines the same width draws.
  texel_calls().clear();
  EXPECT_EQ(
      map_polygon_with(recording_kernels(), &wide.img, &src.img, wide_quad.data(), 4, 0x20, 0, 1),
      map_result::drawn);
  // The picture is one row high and the kernel is called once per line.
  EXPECT_EQ(texel_calls().size(), 1u);
  // 4:2:2 rows of odd width: the last chroma would lie past the row.
  for (uint8_t f : {MAP_FORMAT_YUY2, MAP_FORMAT_W210}) {
    // In a YUY2 row of 15 pixels, 30 bytes long, the pair that starts at pixel 14 would have its
    // second chroma at byte 31. The odd picture is tried as destination and then as source, since
    // either side alone must cause the refusal.
    poly_picture odd(15, 8, f, bpp(f), false);
    poly_picture even(16, 8, f, bpp(f), false);
    EXPECT_EQ(
        map_polygon_with(recording_kernels(), &odd.img, &even.img, quad.data(), 4, 0x22, 0, 1),
        map_result::refused_arguments);
    EXPECT_EQ(
        map_polygon_with(recording_kernels(), &even.img, &odd.img, quad.data(), 4, 0x20, 0, 1),
        map_result::refused_arguments);
  }
  // A source of no texels.
  poly_picture none(0, 8, 1, 4, false);
  EXPECT_EQ(map_polygon_with(recording_kernels(), &dst.img, &none.img, quad.data(), 4, 0x20, 0, 1),
            map_result::refused_arguments);
}

TEST(PolygonEntry, NullTablesRefuseBeforeDrawing) {
  // The library has no W210 texel tables yet.
  poly_picture src(16, 8, MAP_FORMAT_W210, 4, false);
  poly_picture dst(16, 8, MAP_FORMAT_W210, 4, false);
  const auto quad = rect_quad(0, 0, 16, 8, 0, 0, 16, 8);
  // This entry takes no kernel set, unlike the calls with recording_kernels, so the library's own
  // tables are the ones looked up. It returns the map_result as a plain integer.
  EXPECT_EQ(map_polygon_status(&dst.img, &src.img, quad.data(), 4, 0x20, 0, 1),
            static_cast<int32_t>(map_result::refused_kernels));
  for (uint8_t b : dst.pixels) EXPECT_EQ(b, 0);
}

TEST(PolygonEntry, AffineOrPerspectiveKernel) {
  poly_picture src(16, 8, 1, 4, false);
  poly_picture dst(16, 8, 1, 4, false);
  auto quad = rect_quad(0, 0, 16, 8, 0, 0, 16, 8);
  texel_calls().clear();
  ASSERT_EQ(map_polygon_with(recording_kernels(), &dst.img, &src.img, quad.data(), 4, 0x20, 0, 1),
            map_result::drawn);
  // One call for each of the 8 destination lines.
  ASSERT_EQ(texel_calls().size(), 8u);
  EXPECT_FALSE(texel_calls()[0].persp);
  // A single vertex with another w is enough: the whole polygon then goes through the perspective
  // kernel, on every line and not just on those near that vertex.
  quad[2].w = 2.0f;
  texel_calls().clear();
  ASSERT_EQ(map_polygon_with(recording_kernels(), &dst.img, &src.img, quad.data(), 4, 0x20, 0, 1),
            map_result::drawn);
  ASSERT_EQ(texel_calls().size(), 8u);
  for (const texel_call& c : texel_calls()) EXPECT_TRUE(c.persp);
}

}  // namespace
}  // namespace warp::test
