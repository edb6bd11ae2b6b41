// roll_rectangle: the checks, the set-up of the records and the walk over
// the destination lines.
#include "quad/roll.h"

#include <cmath>
#include <cstddef>

#include "filter_bank.h"
#include "map_screen_print.h"
#include "quad/quad_line.h"
#include "quad/tile_stack.h"

namespace warp {
namespace {

// Draws a stack of up to four tiles shifted vertically by a fractional number of lines. Once the
// arguments pass, one quad line on the stack, one context and one segment are set up and reused
// for every drawn line. The loop changes only the destination pointers and the source row
// pointers, picks a table slot and calls its kernel, which fills the quad line and then calls the
// output routine held in the context.
struct VerticalFilter {
  map_bank_id bank;
  int32_t h;  // half count of lines
};

// Vertical family and softness to the bank and half count; families
// 0x3000 and 0x3800 have no filter.
bool chooseVertical(map_rectangle_flags flags, VerticalFilter* out, int32_t* width) {
  // The widening picks the column of h in kRows: w16 up to 16 gives column 0, up to 21 column 1,
  // above that column 2. A widening of 2 gives 20, so family 2 takes kBankD with h = 3, a filter
  // of six lines.
  const int32_t w16 = 16 + 2 * map_v_widening(flags);
  const int band = w16 <= 16 ? 0 : (w16 < 22 ? 1 : 2);
  struct Row {
    map_bank_id bank;
    int8_t h[3];
  };
  static constexpr Row kRows[6] = {{kBankA, {1, 2, 2}}, {kBankA, {1, 2, 2}}, {kBankD, {2, 3, 3}},
                                   {kBankB, {1, 2, 2}}, {kBankC, {2, 3, 3}}, {kBankE, {3, 4, 5}}};
  const int family = map_v_family(flags);
  if (family >= 6) return false;
  *out = {kRows[family].bank, kRows[family].h[band]};
  // Width indices above the first are 16 + (w16 - 16).
  *width = w16 <= 16 ? 16 : w16;
  return true;
}

}  // namespace

// A zero level returns before any pointer is looked at, and every refusal comes before the first
// write to the destination.
map_result roll_rectangle_with(map_image* dst, const map_image* const* tiles, int32_t count,
                               double position, map_rectangle_flags flags, int32_t phase,
                               int32_t period) {
  const int32_t level = map_blend_level(flags);
  if (level == 0) return map_result::zero_level;
  if (!dst || !tiles || count < 1 || count > kRollMaxTiles) return map_result::refused_arguments;
  for (int32_t i = 0; i < count; ++i)
    if (!tiles[i]) return map_result::refused_arguments;
  const map_image& t0 = *tiles[0];
  if (t0.format != MAP_FORMAT_YUVQ) return map_result::refused_format;
  if (dst->format == MAP_FORMAT_YUY2 && dst->alpha_mode != MAP_ALPHA_PLANE) {
    map_screen_print("roll:yuvq+alpha to yuy2 operation is not supported\n");
    return map_result::refused_format;
  }
  if (dst->format == MAP_FORMAT_W210 && dst->alpha_mode != MAP_ALPHA_PLANE) {
    map_screen_print("roll:yuvq+alpha to w210 operation is not supported\n");
    return map_result::refused_format;
  }
  if (dst->format != MAP_FORMAT_YUY2 && dst->format != MAP_FORMAT_W210)
    return map_result::refused_format;

  VerticalFilter vf;
  int32_t bank_width;
  if (!chooseVertical(flags, &vf, &bank_width)) return map_result::refused_kernels;
  if (period < 1 || !dst->pixels || !dst->alpha || dst->width < 0 || dst->height < 0)
    return map_result::refused_arguments;
  if (dst->width > kRollMaxWidth) return map_result::refused_range;
  // Checked in double: the 16.16 conversion below is only defined inside.
  if (!(std::fabs(position) < 32768.0)) return map_result::refused_range;

  // Every tile is read with tile 0's pitch over tile 0's width.
  tile_stack list;
  if (!tile_stack_build(tiles, count, t0.width, &list)) return map_result::refused_arguments;
  if (t0.width < 1) return map_result::refused_arguments;

  // Only the columns the tiles hold are drawn, in whole pairs.
  const int32_t drawn = dst->width < t0.width ? dst->width : t0.width;
  // An odd last column stays undrawn: 7 columns make 3 pairs.
  const int32_t pairs = drawn / 2;
  if (pairs == 0 || dst->height == 0) return map_result::nothing_to_draw;

  quad_line quad;
  roll_line_context ctx{};
  map_line_context& c = ctx.line;
  c.colour_line = &quad.q[0][0];
  c.src_alpha_kind = t0.alpha_kind;
  c.dst_alpha_kind = dst->alpha_kind;
  c.src_pitch = t0.pitch;
  c.level = level;
  c.v_coef = &map_bank(vf.bank).rows(bank_width)[0][0];
  ctx.output = dst->format == MAP_FORMAT_YUY2 ? roll_output_yuy2 : roll_output_w210;
  const roll_table& table = t0.alpha_kind == MAP_ALPHA_KIND_STRAIGHT_SOURCE
                                ? roll_premul_kernel_table()
                                : roll_kernel_table();

  const int64_t t = static_cast<int64_t>(position * 65536.0) + 2048;
  const int64_t y0 = t >> 16;
  c.v_phase = static_cast<int32_t>((t >> 12) & 15);

  map_segment seg{};
  const int32_t extra = map_h_family(flags) != 0 ? 3 : 1;
  seg.src_first = 0;
  // At the widest, 4090 + 3 columns fill quad entries 2 to 4094, still inside the 4096.
  seg.src_end = dst->width + extra < t0.width ? dst->width + extra : t0.width;
  seg.pad_left = 2;
  seg.src_pos = 2 << 16;
  seg.span_col = 0;
  seg.span_width = (2 * pairs) << 16;

  int32_t q = phase % period;
  if (q < 0) q += period;
  const int64_t total = list.total;
  const int32_t h = vf.h;
  for (int32_t k = 0; k < dst->height; ++k) {
    if (k % period != q) continue;
    c.dst_line = dst->pixels + static_cast<ptrdiff_t>(k) * dst->pitch;
    c.dst_alpha_line = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(dst->alpha) +
                                                   static_cast<ptrdiff_t>(k) * dst->alpha_pitch);
    const int64_t y = y0 + k;
    int slot;
    if (y <= -h) {
      slot = 0;
      c.src_rows[map_row_entry(0)] = tile_stack_row(list, 0);
    } else if (y >= total + h - 2) {
      // Here the topmost row, y + 1 - h, has reached the last line: with total 100 and h = 2, y =
      // 100 would read rows 99 to 102.
      slot = 0;
      c.src_rows[map_row_entry(0)] = tile_stack_row(list, total - 1);
    } else {
      slot = h;
      for (int32_t j = 1 - h; j <= h; ++j)
        c.src_rows[map_row_entry(j)] = tile_stack_row(list, y + j);
    }
    table.slot[slot](&c, &seg);
  }
  return map_result::drawn;
}

}  // namespace warp
