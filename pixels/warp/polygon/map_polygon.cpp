/*
 * Turns one polygon call into a filled map_polygon_context and hands it to map_poly_walk_lines,
 * which does the drawing. The polygon's scale picks a texel slot with its offsets and clamp
 * limits; the format pair, alpha planes and tile flag pick the tables and writers. The slot must
 * come before the edge table, because its offsets go into the edges, and before the kernel check,
 * because only that slot's entries are looked up. Each refusal returns ahead of the walk, so a
 * refused call leaves the destination as it was.
 */
#include "polygon/map_polygon.h"

#include <cmath>

#include "map_screen_print.h"
#include "polygon/poly_writers.h"
#include "polygon/scan_convert.h"
#include "polygon/texel_tables.h"

namespace warp {

// The set is built on the first call and shared by later ones; it holds pointers to the tables,
// not copies of them.
const map_polygon_kernel_set& map_polygon_default_kernels() {
  // The tables this library has; a call that needs another one is refused
  // before it touches the destination.
  static const map_polygon_kernel_set set = [] {
    // Value initialisation leaves the source kinds not assigned below with null tables, which
    // texels_present turns into refused_kernels.
    map_polygon_kernel_set k{};
    k.rgbq = {&map_rgbq_perspective_texels(), &map_rgbq_affine_texels()};
    k.yuy2 = {&map_yuy2_perspective_texels(), &map_yuy2_affine_texels()};
    return k;
  }();
  return set;
}

namespace {

// Footprint of each class: the texels a box needs and what it takes off
// the clamp limits; the kernels read the box from its left and top edge.
constexpr int32_t kHNeed[5] = {2, 3, 4, 5, 9};
// Rows 0 and 1 need the same two lines, so a two-line source can keep class 1.
constexpr int32_t kVNeed[4] = {2, 2, 3, 5};
// In 16.16 units each entry is whole texels plus 120: 65656 is 65536 + 120, and 458872 is 7 *
// 65536 + 120. Together with kHNeed this keeps the limit positive at the narrowest width allowed:
// for class 4 and width 9, 589824 - 65536 - 458872 = 65416. Change the two tables together.
constexpr int32_t kHDrop[5] = {120, 65656, 131192, 196728, 458872};
// Class 1 drops half a texel plus 120, so with two lines the limit is 131072 - 65536 - 32888 =
// 32648, still above 0.
constexpr int32_t kVDrop[4] = {120, 32888, 65656, 196728};
// Added to source x to move from the sample position to the left edge of the box; the wider the
// box, the further left it starts.
constexpr double kHOffset[5] = {-0.5, -1.0, -1.5, -2.0, -4.0};
constexpr double kVOffset[4] = {-0.5, -0.75, -1.0, -2.0};

// r is source texels per destination pixel. The tests run from the largest threshold down, so the
// first hit is the widest class that applies: 2.0 gives class 1 and 2.01 gives class 2.
int32_t h_class_of(double r) {
  if (r >= 5.36) return 4;
  if (r >= 2.68) return 3;
  if (r >= 2.01) return 2;
  if (r >= 1.34) return 1;
  return 0;  // also NaN
}

int32_t v_class_of(double r) {
  if (r >= 2.68) return 3;
  if (r >= 1.34) return 2;
  if (r >= 1.005) return 1;
  return 0;
}

// Destination coordinates stay well inside what the 1/12288 line rule can
// take in 32 bits; source coordinates and weights must at least be finite.
constexpr double kCoordLimit = 100000.0;
constexpr double kSourceLimit = 16777216.0;

// The tests are written as !(x <= limit) so that a NaN, which fails every comparison, is refused
// along with infinities and large values. For w only finiteness is checked: zero and negative
// weights pass.
bool vertices_in_range(const map_polygon_vertex* v, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const double dx = v[i].dst_x, dy = v[i].dst_y;
    if (!(std::fabs(dx) <= kCoordLimit) || !(std::fabs(dy) <= kCoordLimit)) return false;
    if (!(std::fabs(static_cast<double>(v[i].src_x)) <= kSourceLimit) ||
        !(std::fabs(static_cast<double>(v[i].src_y)) <= kSourceLimit) || !std::isfinite(v[i].w))
      return false;
  }
  return true;
}

}  // namespace

// Estimates the scale by turning the source polygon until it lies like the destination one, then
// comparing the two bounding boxes. Needs count >= 1, since it reads the last vertex before any
// loop.
map_polygon_slot_choice map_polygon_choose_slot(const map_polygon_vertex* v, int32_t count,
                                                map_polygon_flags flags, double v_factor,
                                                double field_offset, int32_t src_width,
                                                int32_t src_height) {
  map_polygon_slot_choice c{MAP_TEXEL_SLOT_NEAREST, -1, -1, 0.0, field_offset, 0, 0};
  // Point sampling keeps slot 0 with no box offset and no drop, but the field offset still
  // applies.
  if (flags & MAP_POLY_POINT_SAMPLE) return c;
  const map_polygon_vertex& last = v[count - 1];
  int32_t far = 0;
  // Starting below 0 makes vertex 0 a valid choice even when all vertices coincide; on a tie the
  // earlier vertex stays.
  double best = -1.0;
  for (int32_t i = 0; i < count; ++i) {
    const double ex = static_cast<double>(v[i].dst_x) - last.dst_x;
    const double ey = static_cast<double>(v[i].dst_y) - last.dst_y;
    const double d = ex * ex + ey * ey;
    if (d > best) {
      best = d;
      far = i;
    }
  }
  double ex = static_cast<double>(v[far].dst_x) - last.dst_x;
  double ey = static_cast<double>(v[far].dst_y) - last.dst_y;
  double sx = static_cast<double>(v[far].src_x) - last.src_x;
  double sy = static_cast<double>(v[far].src_y) - last.src_y;
  const double el = std::sqrt(ex * ex + ey * ey), sl = std::sqrt(sx * sx + sy * sy);
  // If the two points coincide in either picture this divides 0 by 0. The NaN runs through the
  // rotation into both ratios, and the class functions then answer 0.
  ex /= el;
  ey /= el;
  sx /= sl;
  sy /= sl;
  // Cosine and sine of the angle from the source direction to the destination direction. For
  // source (0,1) and destination (1,0) they are 0 and -1, so rx = py: source height is measured
  // against destination width.
  const double cs = sx * ex + sy * ey;
  const double sn = sx * ey - sy * ex;
  double x_lo = 0, x_hi = 0, y_lo = 0, y_hi = 0, dx_lo = 0, dx_hi = 0, dy_lo = 0, dy_hi = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double px = v[i].src_x, py = v[i].src_y;
    const double rx = px * cs - py * sn, ry = px * sn + py * cs;
    const double qx = v[i].dst_x, qy = v[i].dst_y;
    if (i == 0) {
      x_lo = x_hi = rx;
      y_lo = y_hi = ry;
      dx_lo = dx_hi = qx;
      dy_lo = dy_hi = qy;
      continue;
    }
    x_lo = std::fmin(x_lo, rx);
    x_hi = std::fmax(x_hi, rx);
    y_lo = std::fmin(y_lo, ry);
    y_hi = std::fmax(y_hi, ry);
    dx_lo = std::fmin(dx_lo, qx);
    dx_hi = std::fmax(dx_hi, qx);
    dy_lo = std::fmin(dy_lo, qy);
    dy_hi = std::fmax(dy_hi, qy);
  }
  // A turned source box 200 texels wide over 100 pixels gives 2.0, class 1. A destination box of
  // zero width gives infinity, hence the widest class, or NaN and class 0 if the source box is
  // flat too.
  const double hs = (x_hi - x_lo) / (dx_hi - dx_lo);
  const double vs = (y_hi - y_lo) / (dy_hi - dy_lo) * v_factor;
  int32_t h = h_class_of(hs), vc = v_class_of(vs);
  // A source smaller than the box would put the limits below 0 and the
  // kernels outside it: narrower boxes, down to the nearest texel.
  while (h > 0 && src_width < kHNeed[h]) --h;
  while (vc > 0 && src_height < kVNeed[vc]) --vc;
  // Even the smallest box needs two texels each way. A source one texel wide or high falls back to
  // slot 0, whose zero drop gives a limit of exactly 0 for that size.
  if (src_width < kHNeed[h] || src_height < kVNeed[vc]) return c;
  // Slot 0 is the nearest texel, so the filtered slots run from 1 to 20, five horizontal classes
  // to each vertical one: h = 2 and vc = 1 give slot 8.
  c.slot = 1 + 5 * vc + h;
  c.h_class = h;
  c.v_class = vc;
  c.h_offset = kHOffset[h];
  c.v_offset = field_offset + kVOffset[vc];
  c.umax_drop = kHDrop[h];
  c.vmax_drop = kVDrop[vc];
  return c;
}

namespace {

// Buffered spans go through the context's work lines and a line writer, which is why the
// destination width is then limited.
enum class setup_kind { direct, buffered };

// The default result means accepted; refuse() overwrites it, and the other fields are then not
// read.
struct kernel_choice {
  map_result result = map_result::drawn;
  const char* message = nullptr;
  setup_kind setup = setup_kind::direct;
  map_polygon_texels texels{};
  map_polygon_texels texels_dst{};  // differs only for format 10 laid over
  int32_t cover_case = 0;           // the coverage writer
  map_line_writer* line_writer = nullptr;
  uint8_t writer_format = 0;
};

kernel_choice refuse(map_result r, const char* message = nullptr) {
  kernel_choice k;
  k.result = r;
  k.message = message;
  return k;
}

struct pair_names {
  map_polygon_texels plain, with_alpha;
  const char* tile_message;
  const char* alpha_tile_message;
};

// The eight rows RGBQ, YUY2 and W210 sources share.
kernel_choice choose_4bpp(const pair_names& n, const map_image& src, const map_image& dst,
                          bool tile) {
  // Cover cases 1 to 11 number the combinations of source alpha, destination alpha, tiling and
  // alpha kind. Any kind other than 1 takes the second number of its pair.
  const bool sa = map_has_alpha_plane(src), da = map_has_alpha_plane(dst);
  const bool src_straight = src.alpha_kind == 1, dst_straight = dst.alpha_kind == 1;
  kernel_choice k;
  k.writer_format = src.format;
  if (!sa) {
    k.texels = n.plain;
    if (!da) {
      if (tile) return refuse(map_result::refused_format, n.tile_message);
      k.cover_case = 1;
    } else {
      k.line_writer = map_poly_alpha_fill;
      k.cover_case = tile ? (dst_straight ? 4 : 5) : (dst_straight ? 2 : 3);
    }
  } else {
    k.texels = n.with_alpha;
    if (!da) {
      if (tile) return refuse(map_result::refused_format, n.alpha_tile_message);
      k.setup = setup_kind::buffered;
      k.cover_case = src_straight ? 6 : 7;
    } else if (!tile) {
      k.setup = setup_kind::buffered;
      k.cover_case = src_straight ? 8 : 9;
    } else {
      k.cover_case = src_straight ? 10 : 11;
    }
    // Tiling with alpha on both sides stays direct and has no line writer, so a null one is an
    // error only for buffered set-up.
    if (k.setup == setup_kind::buffered) {
      k.line_writer = map_poly_line_writer(src.format, k.cover_case);
      if (!k.line_writer) return refuse(map_result::refused_kernels);
    }
  }
  k.texels_dst = k.texels;
  return k;
}

// Looks at the destination format only for formats 10 and 11; for the others the caller compares
// the formats afterwards.
kernel_choice choose_kernels(const map_polygon_kernel_set& ks, const map_image& src,
                             const map_image& dst, bool tile) {
  const bool da = map_has_alpha_plane(dst);
  switch (src.format) {
    case MAP_FORMAT_RGBQ:
      return choose_4bpp({ks.rgbq, ks.rgbq_alpha, "RGBQ -> RGBQ with tiling is not supported.\n",
                          "RGBQ + alpha -> RGBQ with tiling is not supported.\n"},
                         src, dst, tile);
    case MAP_FORMAT_YUY2:
      return choose_4bpp({ks.yuy2, ks.yuy2_alpha, "YUY2 -> YUY2 with tiling is not supported.\n",
                          "YUY2 + alpha -> YUY2 with tiling is not supported.\n"},
                         src, dst, tile);
    case MAP_FORMAT_W210:
      return choose_4bpp({ks.w210, ks.w210_alpha, "W210 -> W210 with tiling is not supported.\n",
                          "W210 + alpha -> W210 with tiling is not supported.\n"},
                         src, dst, tile);
    // A word picture is accepted in two forms: overlay without destination alpha, or tiling with
    // it.
    case MAP_FORMAT_WORD: {
      kernel_choice k;
      k.writer_format = MAP_FORMAT_WORD;
      if (!da && tile)
        return refuse(map_result::refused_format, "map:tile word to word is not supported\n");
      if (da && !tile)
        return refuse(map_result::refused_format,
                      "map:overlay word to word + w12b is not supported\n");
      // No kernels filter a word picture together with its own alpha plane.
      if (map_has_alpha_plane(src)) return refuse(map_result::refused_format);
      k.texels = k.texels_dst = ks.word;
      if (da) {
        k.line_writer = map_poly_alpha_fill;
        k.cover_case = 5;
      } else {
        k.cover_case = 1;
      }
      return k;
    }
    case MAP_FORMAT_POLY10:
    case MAP_FORMAT_POLY11: {
      kernel_choice k;
      k.writer_format = MAP_FORMAT_POLY10;
      k.texels = k.texels_dst = ks.quad;
      if (dst.format != MAP_FORMAT_POLY10 && dst.format != MAP_FORMAT_POLY11)
        return refuse(map_result::refused_format);
      if (src.format == MAP_FORMAT_POLY10) {
        if (dst.format == MAP_FORMAT_POLY10 && tile) {
          k.cover_case = MAP_POLY_QUAD_10_TO_10_TILE;
        } else {
          // Also taken for format 10 onto 11, where the tile flag makes no difference.
          k.cover_case = MAP_POLY_QUAD_10_OVER;
          k.texels_dst = ks.quad_over;
        }
      } else if (dst.format == MAP_FORMAT_POLY11) {
        k.cover_case = MAP_POLY_QUAD_11_TO_11;
      } else {
        k.line_writer = map_poly_fourth_fill;
        k.cover_case = tile ? MAP_POLY_QUAD_11_TO_10_TILE : MAP_POLY_QUAD_11_TO_10_OVER;
      }
      return k;
    }
    default:
      return refuse(map_result::refused_format, "source texture is not supported.\n");
  }
}

// Both the perspective and the affine entry must exist, although ctx.perspective is one value for
// the whole call.
bool texels_present(const map_polygon_texels& t, map_texel_slot slot) {
  return t.persp && t.affine && t.persp->slot[slot] && t.affine->slot[slot];
}

}  // namespace

map_result map_polygon_with(const map_polygon_kernel_set& ks, map_image* dst, const map_image* src,
                            const map_polygon_vertex* vertices, int32_t count,
                            map_polygon_flags flags, int32_t phase, int32_t period) {
  // Tested before the pointers, so an empty polygon is nothing_to_draw even with null pictures.
  if (count < 1) return map_result::nothing_to_draw;
  if (!dst || !src || !vertices || count > MAP_POLY_MAX_EDGES || period < 1)
    return map_result::refused_arguments;
  if (!vertices_in_range(vertices, count)) return map_result::refused_range;
  flags &= 0xFF;
  const bool antialias = (flags & MAP_POLY_ANTIALIAS) != 0;
  const bool tile = (flags & MAP_POLY_TILE) != 0;
  // The line walk keeps sub-line numbers in 32 bits.
  if (dst->width < 0 || dst->height < 0 || dst->height > (1 << 24) || src->width < 0 ||
      src->height < 0)
    return map_result::refused_arguments;

  map_polygon_context ctx;
  ctx.src = {src->pixels, src->pitch, src->alpha, src->alpha_pitch};
  double v_factor = 1.0, field_offset = 0.0;
  int32_t src_h = src->height;
  const bool has_src_alpha = map_has_alpha_plane(*src);
  // A field is read as a picture of its own: doubled pitch, half the height, and one row further
  // down for the bottom field. The offsets bring row centres back to centres: frame y 0.5 becomes
  // 0.25 + 0.25 = 0.5 in the top field, and 1.5 becomes 0.75 - 0.25 = 0.5 in the bottom one. With
  // both flags set the top field wins.
  if (flags & (MAP_POLY_SRC_TOP_FIELD | MAP_POLY_SRC_BOTTOM_FIELD)) {
    v_factor = 0.5;
    if (flags & MAP_POLY_SRC_TOP_FIELD) {
      field_offset = 0.25;
    } else {
      field_offset = -0.25;
      // A null pointer stays null here so that the later check can still recognise it.
      ctx.src.pixels = src->pixels ? src->pixels + src->pitch : nullptr;
      if (has_src_alpha && src->alpha)
        ctx.src.alpha = reinterpret_cast<const uint16_t*>(
            reinterpret_cast<const uint8_t*>(src->alpha) + src->alpha_pitch);
    }
    ctx.src.pitch = src->pitch * 2;
    ctx.src.alpha_pitch = src->alpha_pitch * 2;
    // Rounds down, so the last row of an odd height is left out and the bottom field stays inside
    // the picture.
    src_h = src->height / 2;
  }
  // Weights are compared exactly; one vertex that differs from the first makes the whole polygon
  // perspective.
  ctx.perspective = 0;
  for (int32_t i = 1; i < count; ++i)
    if (!(vertices[i].w == vertices[0].w)) ctx.perspective = 1;

  const map_polygon_slot_choice slot =
      map_polygon_choose_slot(vertices, count, flags, v_factor, field_offset, src->width, src_h);

  // With anti-aliasing the edges are built in sub-lines, three to a line: 100 lines become 300.
  map_poly_geometry g{
      vertices,      count,     slot.h_offset,        v_factor,
      slot.v_offset, antialias, ctx.perspective != 0, antialias ? dst->height * 3 : dst->height};
  map_poly_edge_table table;
  map_poly_build_edges(g, table);
  // Comes before the format checks, so a polygon without usable edges reports nothing_to_draw even
  // for an unsupported pair, and prints no message.
  if (table.accepted == 0) return map_result::nothing_to_draw;

  const kernel_choice k = choose_kernels(ks, *src, *dst, tile);
  if (k.message) map_screen_print("%s", k.message);
  if (k.result != map_result::drawn) return k.result;
  // Pixels of another width would be written into rows of this format.
  if ((src->format == MAP_FORMAT_RGBQ || src->format == MAP_FORMAT_YUY2 ||
       src->format == MAP_FORMAT_W210 || src->format == MAP_FORMAT_WORD) &&
      dst->format != src->format)
    return map_result::refused_format;
  if (!texels_present(k.texels, slot.slot) || !texels_present(k.texels_dst, slot.slot))
    return map_result::refused_kernels;
  map_coverage_writer* cover = nullptr;
  if (antialias) {
    cover = map_poly_cover_writer(k.writer_format, k.cover_case);
    if (!cover) return map_result::refused_kernels;
  }
  const bool quad = src->format == MAP_FORMAT_POLY10 || src->format == MAP_FORMAT_POLY11;
  const bool uses_lines = antialias || k.setup == setup_kind::buffered;
  if (uses_lines && dst->width > (quad ? MAP_POLY_QUAD_LINE_CAPACITY : MAP_POLY_LINE_CAPACITY))
    return map_result::refused_range;
  // The limits are 16.16 in 32 bits.
  if (src->width < 1 || src_h < 1 || src->width > 32767 || src_h > 32767 || !src->pixels ||
      !dst->pixels)
    return map_result::refused_arguments;
  // A 4:2:2 row holds whole pixel pairs: the chroma of a last, unpaired
  // pixel would lie past the row.
  auto odd_422 = [](const map_image& m) {
    return (m.format == MAP_FORMAT_YUY2 || m.format == MAP_FORMAT_W210) && (m.width & 1);
  };
  if (odd_422(*src) || odd_422(*dst)) return map_result::refused_arguments;
  const bool dst_alpha = map_has_alpha_plane(*dst);
  if (dst_alpha && !dst->alpha) return map_result::refused_arguments;
  if (has_src_alpha && !src->alpha && src->format != MAP_FORMAT_POLY10 &&
      src->format != MAP_FORMAT_POLY11)
    return map_result::refused_arguments;

  // The highest position a kernel may start its box at. For width 100 and class 1 it is 6553600 -
  // 65536 - 65656 = 6422408, just under column 98, so the three-texel box covers columns 97 to 99.
  // The shift fits 32 bits because the width was held to 32767.
  ctx.umax = static_cast<float>((src->width << 16) - 65536 - slot.umax_drop);
  ctx.vmax = static_cast<float>((src_h << 16) - 65536 - slot.vmax_drop);
  ctx.dst_width = dst->width;
  ctx.dst_height = g.dst_height;
  ctx.dst_pixels = dst->pixels;
  ctx.dst_pitch = dst->pitch;
  // The pointer counts only when the picture is marked as having an alpha plane; otherwise null is
  // passed on.
  ctx.dst_alpha = dst_alpha ? dst->alpha : nullptr;
  ctx.dst_alpha_pitch = dst->alpha_pitch;
  ctx.persp_texels_buf = k.texels.persp->slot[slot.slot];
  ctx.affine_texels_buf = k.texels.affine->slot[slot.slot];
  ctx.persp_texels_dst = k.texels_dst.persp->slot[slot.slot];
  ctx.affine_texels_dst = k.texels_dst.affine->slot[slot.slot];
  ctx.cover_writer = cover;
  ctx.line_writer = k.line_writer;
  ctx.span_setup =
      k.setup == setup_kind::buffered ? map_span_setup_buffered : map_span_setup_direct;
  // These point into ctx itself, so a copy of the context would still refer to the original's work
  // lines.
  ctx.work = {ctx.work_pixels, ctx.work_alpha};
  // Makes the first gathered sub-line clear the coverage and reset the extents, and keeps a
  // pending flush from drawing when nothing was gathered.
  ctx.flushed = 1;
  ctx.aa_left = ctx.aa_right = nullptr;
  ctx.aa_left_x = ctx.aa_right_x = 0.0;
  ctx.aa_x_min = ctx.aa_x_max = 0;
  map_poly_walk_lines(&ctx, table, antialias, phase, period);
  return map_result::drawn;
}

}  // namespace warp
